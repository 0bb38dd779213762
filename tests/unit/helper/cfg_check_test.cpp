// The configuration check: one line per problem with the line it is on, then what the agent
// would run with, and an exit status that tells sound, problems and unreadable apart.
#include "helper/cfg_check.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "helper/cfg_fixture.h"

namespace {

using CfgCheck = CfgFileTest;

// Collects the output's lines up to, but not including, the "Device tree:" header, so only the
// problem lines are compared. A sound file gives an empty vector, and output that has no header,
// such as an unreadable-file message, is kept whole.
std::vector<std::string> problem_lines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string l; std::getline(in, l) && l != "Device tree:";) lines.push_back(l);
  return lines;
}

TEST_F(CfgCheck, BrokenFilesGiveTheirLines) {
  const std::string script = dir_ + "/plain.sh";
  write(script, "#!/bin/sh\n");
  // Mode 0600 leaves the script without any execute bit. The "script not executable" case
  // therefore gets "not executable", while the absent path in the "missing script" case gets "not
  // found".
  chmod(script.c_str(), 0600);
  using L = std::vector<std::string>;
  // Each case is a whole file text, the expected status (0 for a sound file, 1 for any problem)
  // and the problem lines in output order. The sound case expects no lines at all.
  const struct {
    const char* what;
    std::string text;
    int status;
    L lines;  // F stands for the file's path
  } cases[] = {
      {"sound", "<NOX>\n<RemoteList><Remote name=\"a\"/></RemoteList>\n<ShutDelay>30</ShutDelay>\n</NOX>\n", 0, L{}},
      {"syntax", "<NOX>\n<RemoteList>\n<Remote name=\"a\">\n</RemoteList>\n</NOX>\n", 1, L{"F:4: mismatched tag"}},
      {"unclosed", "<NOX>\n<Alias>x</Alias>\n", 1, L{"F:3: no element found"}},
      {"wrong document element", "<?xml version=\"1.0\"?>\n<Config/>\n", 1,
       L{"F:2: the document element is Config, not NOX"}},
      {"entries and values",
       "<NOX>\n<RemoteList>\n<Remote name=\"a\"/>\n<Remote/>\n<Cluster name=\"a\"/>\n<Remote name=\"b\" powerby=\"ls1\"/>\n"
       "</RemoteList>\n<ShutDelay>soon</ShutDelay>\n<Colour>red</Colour>\n<Action>3</Action>\n"
       "<ServerUDPPort>70000</ServerUDPPort>\n</NOX>\n",
       1,
       L{"F:4: Remote without a name skipped", "F:5: Cluster \"a\" skipped: the name is already used",
         "F:6: Remote \"b\": powerby \"ls1\" is not Master, LS1 or LS2; read as Master",
         "F:8: ShutDelay \"soon\" is not a number; kept 0", "F:9: unknown element Colour ignored",
         "F:10: Action \"3\" is not 0, 1 or 2; kept 1",
         "F:11: ServerUDPPort \"70000\" is not a port (1 to 65535); kept 3034"}},
      {"script settings", "<NOX>\n<EnableScript>1</EnableScript>\n<MaxScriptTime>0</MaxScriptTime>\n</NOX>\n", 1,
       L{"F:2: EnableScript is on but no Script is set",
         "F:3: EnableScript is on but MaxScriptTime is 0, so the script never runs"}},
      {"missing script", "<NOX>\n\n<Script>/no/such/file</Script>\n</NOX>\n", 1,
       L{"F:3: Script /no/such/file cannot be run: not found"}},
      {"script not executable", "<NOX>\n<EnableScript>1</EnableScript>\n<Script>" + script + "</Script>\n</NOX>\n", 1,
       L{"F:3: Script " + script + " cannot be run: not executable"}},
  };
  // Every case overwrites the same conf() path, so each check sees only that case's text.
  for (const auto& c : cases) {
    write(conf(), c.text);
    std::ostringstream out;
    EXPECT_EQ(check_config_file(conf(), "host", out), c.status) << c.what;
    L want;
    // Drops the leading F and puts the path in front, so "F:4: mismatched tag" becomes conf()
    // followed by ":4: mismatched tag".
    for (std::string l : c.lines) want.push_back(conf() + l.substr(1));
    // The whole output is printed on a mismatch, so the tree and settings that follow the problems
    // can be seen too.
    EXPECT_EQ(problem_lines(out.str()), want) << c.what << "\n" << out.str();
  }
}

// A missing path and a path that is a directory both exit with 2. Each prints only the path and
// the reason, with no tree or settings.
TEST_F(CfgCheck, UnreadableFilesExitWithTwo) {
  std::ostringstream missing;
  EXPECT_EQ(check_config_file(conf(), "host", missing), 2);
  EXPECT_EQ(missing.str(), conf() + ": not found\n");
  // Turning conf() into a directory gives the second unreadable case: the path exists but is not a
  // regular file.
  ASSERT_EQ(mkdir(conf().c_str(), 0700), 0);
  std::ostringstream dir;
  EXPECT_EQ(check_config_file(conf(), "host", dir), 2);
  EXPECT_EQ(dir.str(), conf() + ": is a directory\n");
}

// The file gives serv, model and powerby for the first remote only. The clustered one is printed
// with 2993, an empty model and Master, which shows the defaults filled in. The password is
// reported only as set.
TEST_F(CfgCheck, PrintsWhatTheAgentWouldRunWithAndChangesNothing) {
  const std::string text =
      "<NOX><RemoteList><Remote name=\"caf\xc3\xa9\" serv=\"7\" model=\"m\" powerby=\"LS2\"/><Cluster name=\"rack\">"
      "<Remote name=\"b\"/></Cluster></RemoteList><Overload>1</Overload><AcFail>0</AcFail><ShutDelay>30</ShutDelay>"
      "<Action>2</Action><Pwd>c2VjcmV0</Pwd></NOX>";
  write(conf(), text);
  // The accepted-event flags are process-wide, and the file turns AcFail off and Overload on.
  // Comparing the snapshot after the check shows the flags were reported without being applied.
  const uint16_t before = accepted_events->bits();
  std::ostringstream out;
  EXPECT_EQ(check_config_file(conf(), "host", out), 0);
  EXPECT_EQ(out.str(),
            "Device tree:\n"
            "  Remote \"caf\xc3\xa9\" serv 7 model \"m\" powerby LS2\n"
            "  Cluster \"rack\"\n"
            "    Remote \"b\" serv 2993 model \"\" powerby Master\n"
            "Settings:\n"
            "  Accepted events: BatteryLow Overload WSS SSS Capacity RemainTime LS1 LS2\n"
            "  Alias: host\n"
            "  CancelIf: 0\n"
            "  ShutDelay: 30\n"
            "  EnableScript: 0\n"
            "  EnableUserRun: 0\n"
            "  Script: \n"
            "  MaxScriptTime: 60\n"
            "  Action: 2 (Sleep)\n"
            "  Pwd: (set, not shown)\n"
            "  Lang: en-us\n"
            "  ServerUDPPort: 3034\n");
  EXPECT_EQ(accepted_events->bits(), before);
  EXPECT_EQ(read(conf()), text);
  // Only the configuration file remains in the directory, so the check leaves no temporary or
  // backup file beside it.
  EXPECT_EQ(dir_entries(), std::vector<std::string>{"Noxguard.conf"});
}

// Under a reload the journal keeps every line: the short form gives the problems at error
// priority, a bounded number of them, and one summary line, never the tree.
TEST_F(CfgCheck, JournalFormIsProblemsAtErrorThenOneSummary) {
  // Each line carries a journal priority prefix. <6> (informational) marks a sound file's single
  // summary. <3> (error) marks each problem and the summary that counts them.
  const struct {
    const char* what;
    std::string text;
    int status;
    std::string want;  // @ stands for the file's path
  } cases[] = {
      {"sound",
       "<NOX><RemoteList><Remote name=\"a\"/><Cluster name=\"r\"><Remote name=\"b\"/></Cluster></RemoteList>"
       "<ShutDelay>30</ShutDelay></NOX>",
       0, "<6>@: sound; 2 remotes, 1 cluster, Action Shutdown, ShutDelay 30s\n"},
      {"problems", "<NOX>\n<RemoteList>\n<Remote/>\n</RemoteList>\n<Action>2</Action>\n<ShutDelay>x</ShutDelay>\n</NOX>\n",
       1,
       "<3>@:3: Remote without a name skipped\n<3>@:6: ShutDelay \"x\" is not a number; kept 0\n"
       "<3>@: 2 problems; 0 remotes, 0 clusters, Action Sleep, ShutDelay 0s\n"},
      {"syntax", "<NOX>\n<RemoteList>\n</NOX>\n", 1, "<3>@:3: mismatched tag\n"},
      {"many problems", "<NOX>\n<A1/>\n<A2/>\n<A3/>\n<A4/>\n<A5/>\n<A6/>\n<A7/>\n</NOX>\n", 1,
       "<3>@:2: unknown element A1 ignored\n<3>@:3: unknown element A2 ignored\n<3>@:4: unknown element A3 ignored\n"
       "<3>@:5: unknown element A4 ignored\n<3>@:6: unknown element A5 ignored\n"
       "<3>@: 2 more; noxguard --check @ lists them all\n"
       "<3>@: 7 problems; 0 remotes, 0 clusters, Action Shutdown, ShutDelay 0s\n"},
  };
  // In the "many problems" case, seven unknown elements give five problem lines, then one line
  // about the two left out, then a summary that still counts all seven. A syntax error gives only
  // its own line and no summary.
  for (const auto& c : cases) {
    write(conf(), c.text);
    std::ostringstream out;
    EXPECT_EQ(check_config_file(conf(), "host", out, CheckOutput::Journal), c.status) << c.what;
    std::string want;
    // Each @ becomes the full path, so one case can name the path several times.
    for (char ch : c.want) want += ch == '@' ? conf() : std::string(1, ch);
    EXPECT_EQ(out.str(), want) << c.what;
  }
  std::ostringstream missing;
  // Removing the file makes the path missing. The journal form of an unreadable file is then one
  // error-priority line and exit status 2.
  std::remove(conf().c_str());
  EXPECT_EQ(check_config_file(conf(), "host", missing, CheckOutput::Journal), 2);
  EXPECT_EQ(missing.str(), "<3>" + conf() + ": not found\n");
}

}  // namespace
