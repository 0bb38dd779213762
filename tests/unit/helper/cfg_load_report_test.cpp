// What a load says about a file it could not load, and about what it left out of one it did.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <vector>

#include "helper/cfg_fixture.h"

namespace {

using Outcome = CfgLoadReport::Outcome;
using CfgLoadReportTest = CfgFileTest;

// A minimal file that loads: one remote named "a" and a ShutDelay of 30. The link test reads it
// back as "R(a,2993,,Master)", so the omitted serv and powerby come in as 2993 and Master.
const char kGood[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NOX>\n<RemoteList><Remote name=\"a\"/></RemoteList>\n"
    "<ShutDelay>30</ShutDelay>\n</NOX>\n";

// Each case puts one kind of unloadable file at conf(). The load must then return false and give
// the case's outcome, line and reason. It must also leave the tree empty and shut_delay at 0, so a
// failed load changes nothing.
TEST_F(CfgLoadReportTest, SaysWhyAFileWasNotLoaded) {
  const std::string other = dir_ + "/elsewhere";
  // A line of 0 means the reason concerns the file as a whole, such as its kind or size, rather
  // than a place in its text.
  const struct {
    const char* what;
    std::function<void()> make;
    Outcome outcome;
    int line;
    const char* reason;
  } cases[] = {
      {"missing", [] {}, Outcome::Missing, 0, "not found"},
      {"directory", [&] { mkdir(conf().c_str(), 0700); }, Outcome::Unreadable, 0, "is a directory"},
      {"link to a directory",
       [&] {
         // The link's target exists but is a directory, which is why this case differs from the
         // dangling link below. The directory is removed at the top of every pass, so each case
         // that needs it builds it anew.
         mkdir(other.c_str(), 0700);
         symlink(other.c_str(), conf().c_str());
       },
       Outcome::Unreadable, 0, "symbolic link to a directory"},
      {"dangling link", [&] { symlink((dir_ + "/not-mounted/Noxguard.conf").c_str(), conf().c_str()); },
       Outcome::Unreadable, 0, "dangling symbolic link"},
      {"link loop", [&] { symlink(conf().c_str(), conf().c_str()); }, Outcome::Unreadable, 0,
       "too many levels of symbolic links"},
      {"fifo", [&] { mkfifo(conf().c_str(), 0600); }, Outcome::Unreadable, 0, "not a regular file"},
      {"mismatched tag",
       [&] { write(conf(), "<?xml version=\"1.0\"?>\n<NOX>\n  <Alias>x</Alias>\n  <ShutDelay>3</Shutdelay>\n</NOX>\n"); },
       Outcome::Refused, 4, "mismatched tag"},
      {"unclosed", [&] { write(conf(), "<NOX>\n<Alias>x</Alias>\n"); }, Outcome::Refused, 3, "no element found"},
      {"empty", [&] { write(conf(), ""); }, Outcome::Refused, 1, "no element found"},
      {"other document element", [&] { write(conf(), "<?xml version=\"1.0\"?>\n\n<Config/>\n"); }, Outcome::Refused,
       3, "the document element is Config, not NOX"},
      {"nested too deeply",
       [&] {
         std::string doc = "<NOX>\n";
         for (int i = 0; i < 100; ++i) doc += "<a>";
         write(conf(), doc);
       },
       Outcome::Refused, 2, "elements nested too deeply"},
      {"over the size limit", [&] { write(conf(), std::string(NOXCfgHelper::kMaxFileBytes + 1, ' ')); },
       Outcome::Refused, 0, "larger than 4 MiB"},
  };
  // remove_all clears whatever the previous case left at conf(), whether a file, a directory, a
  // link or a fifo. It reports through ec, so the first pass, with nothing to remove, does not
  // fail.
  for (const auto& c : cases) {
    std::error_code ec;
    std::filesystem::remove_all(conf(), ec);
    std::filesystem::remove_all(other, ec);
    c.make();
    fresh();
    CfgLoadReport report;
    EXPECT_FALSE(NOXCfgHelper::load(cfg_.get(), root_.get(), dir(), report)) << c.what;
    EXPECT_EQ(report.outcome, c.outcome) << c.what;
    EXPECT_EQ(report.line, c.line) << c.what;
    EXPECT_EQ(report.reason, c.reason) << c.what;
    EXPECT_TRUE(root_->children.empty()) << c.what;
    // Together with the empty tree, a zero delay shows that nothing read before the failure was
    // kept.
    EXPECT_EQ(cfg_->shut_delay(), 0u) << c.what;
  }
  CfgLoadReport report;
  report.line = 12;
  report.reason = "mismatched tag";
  EXPECT_EQ(report.failure("Noxguard.conf"), "Noxguard.conf:12: mismatched tag");
  report.line = 0;
  EXPECT_EQ(report.failure("Noxguard.conf"), "Noxguard.conf: mismatched tag");
}

// Root reads a mode-0 file anyway, so the test only means something for other users. For them,
// opening fails and the reason is the system's error text in lower case.
TEST_F(CfgLoadReportTest, UnreadableFileNamesTheSystemsReason) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  write(conf(), kGood);
  chmod(conf().c_str(), 0);
  CfgLoadReport report;
  EXPECT_FALSE(NOXCfgHelper::load(cfg_.get(), root_.get(), dir(), report));
  EXPECT_EQ(report.outcome, Outcome::Unreadable);
  EXPECT_EQ(report.reason, "permission denied");
}

// The link is relative, so it resolves against the directory that holds it. Following it must give
// an ordinary Loaded result with no problems recorded.
TEST_F(CfgLoadReportTest, LinkToARegularFileIsFollowed) {
  write(dir_ + "/real.conf", kGood);
  ASSERT_EQ(symlink("real.conf", conf().c_str()), 0);
  CfgLoadReport report;
  ASSERT_TRUE(NOXCfgHelper::load(cfg_.get(), root_.get(), dir(), report));
  EXPECT_EQ(report.outcome, Outcome::Loaded);
  EXPECT_TRUE(report.problems.empty());
  EXPECT_EQ(tree(), "R(a,2993,,Master)");
  EXPECT_EQ(cfg_->shut_delay(), 30u);
}

// Flattens each problem to "line: text", so that a case compares against one vector of strings and
// a mismatch prints the whole list.
std::vector<std::string> lines_of(const CfgLoadReport& r) {
  std::vector<std::string> out;
  for (const auto& p : r.problems) out.push_back(std::to_string(p.line) + ": " + p.text);
  return out;
}

// Each body starts on line 3 of the file; one element per line. An empty nameless cluster
// loses nothing, like the template.
TEST_F(CfgLoadReportTest, NamesEveryEntryAndValueItLeavesOut) {
  using L = std::vector<std::string>;
  const struct {
    const char* what;
    std::string body;
    L want;
  } cases[] = {
      {"a file as the agent writes it", "<RemoteList>\n<Remote name=\"a\" serv=\"1\" model=\"\" powerby=\"LS2\"/>\n"
                                         "</RemoteList>\n<ShutDelay>5</ShutDelay>\n<Lang>en-us</Lang>\n",
       L{}},
      {"the template of an empty tree",
       "<RemoteList>\n<Remote name=\"\" serv=\"2993\" model=\"\" powerby=\"Master\"/>\n<Cluster name=\"\">\n"
       "<Remote name=\"\" serv=\"2993\" model=\"\" powerby=\"Master\"/>\n</Cluster>\n</RemoteList>\n",
       L{}},
      {"nameless entries",
       "<RemoteList>\n<Remote/>\n<Remote name=\"\" serv=\"7\"/>\n<Cluster>\n<Remote name=\"x\"/>\n</Cluster>\n"
       "<Cluster name=\"\"/>\n</RemoteList>\n",
       L{"4: Remote without a name skipped", "5: Remote without a name skipped",
         "6: Cluster without a name skipped, with its remote"}},
      {"duplicates",
       "<RemoteList>\n<Remote name=\"a\"/>\n<Cluster name=\"c\">\n<Remote name=\"a\"/>\n</Cluster>\n"
       "<Cluster name=\"a\">\n<Remote name=\"b\"/>\n<Remote name=\"d\"/>\n</Cluster>\n</RemoteList>\n",
       L{"6: Remote \"a\" skipped: the name is already used",
         "8: Cluster \"a\" skipped: the name is already used, with its 2 remotes"}},
      {"bad attribute and nesting",
       "<RemoteList>\n<Remote name=\"a\" powerby=\"ls1\"/>\n<Cluster name=\"c\">\n<Cluster name=\"n\"/>\n"
       "<Foo/>\n</Cluster>\n<Bar/>\n</RemoteList>\n",
       L{"4: Remote \"a\": powerby \"ls1\" is not Master, LS1 or LS2; read as Master",
         "6: Cluster inside cluster \"c\" skipped: clusters belong in RemoteList",
         "7: unknown element Foo in cluster \"c\" ignored", "9: unknown element Bar in RemoteList ignored"}},
      {"settings that do not read",
       "<ShutDelay>soon</ShutDelay>\n<MaxScriptTime>30 </MaxScriptTime>\n<Action>two</Action>\n"
       "<ServerUDPPort></ServerUDPPort>\n<Lang>klingon</Lang>\n<Pwd>\xc3\xa9t\xc3\xa9</Pwd>\n",
       L{"3: ShutDelay \"soon\" is not a number; kept 0", "4: MaxScriptTime \"30 \" is not a number; kept 60",
         "5: Action \"two\" is not 0, 1 or 2; kept 1",
         "6: ServerUDPPort \"\" is not a port (1 to 65535); kept 3034",
         "7: Lang \"klingon\" is not a known language; kept en-us",
         "8: Pwd \"\xc3\xa9t\xc3\xa9\" is not Base64; the password was kept"}},
      {"unknown and repeated elements", "<Extra/>\n<Alias>a</Alias>\n<Alias>b</Alias>\n",
       L{"3: unknown element Extra ignored", "5: Alias given again; the later one is used"}},
      {"event delays", "<EventDelay event=\"AcFail\">5</EventDelay>\n<EventDelay event=\"BatteryLow\">0</EventDelay>\n"
                       "<EventDelay event=\"AcFail\">9</EventDelay>\n<EventDelay event=\"Lightning\">1</EventDelay>\n"
                       "<EventDelay>1</EventDelay>\n<EventDelay event=\"WSS\">later</EventDelay>\n",
       L{"5: EventDelay \"AcFail\" given again; the later one is used", "6: EventDelay for unknown event \"Lightning\" ignored",
         "7: EventDelay for no event ignored",
         "8: EventDelay \"WSS\" \"later\" is not a number of seconds or ShutDelay; kept ShutDelay"}},
  };
  // Every case must still load; what the loader leaves out goes into report.problems instead of
  // refusing the file. ASSERT ends the test at the first case that refuses, since its problem list
  // would mean nothing.
  for (const auto& c : cases) {
    write(conf(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NOX>\n" + c.body + "</NOX>\n");
    fresh();
    CfgLoadReport report;
    ASSERT_TRUE(NOXCfgHelper::load(cfg_.get(), root_.get(), dir(), report)) << c.what;
    EXPECT_EQ(lines_of(report), c.want) << c.what;
  }
}

// load() alone must not touch the shared event set. The file's AcFail 0 and EMPTp 1 show up only
// after apply_events. The preset Overload stays on, and OverTp, set between the two calls and not
// named by the file, keeps its value.
TEST_F(CfgLoadReportTest, EventFlagsReachTheSharedSetOnlyWhenApplied) {
  accepted_events->set(Overload, true);
  write(conf(), "<NOX><AcFail>0</AcFail><EMPTp>1</EMPTp><Overload>1</Overload></NOX>");
  CfgLoadReport report;
  ASSERT_TRUE(NOXCfgHelper::load(cfg_.get(), root_.get(), dir(), report));
  EXPECT_TRUE(accepted_events->test(AcFail));
  EXPECT_FALSE(accepted_events->test(EMPTp));

  accepted_events->set(OverTp, true);  // changed meanwhile, and not named by the file
  // The flags come from the report kept by load(); the file is not read again here.
  NOXCfgHelper::apply_events(report);
  EXPECT_FALSE(accepted_events->test(AcFail));
  EXPECT_TRUE(accepted_events->test(EMPTp));
  EXPECT_TRUE(accepted_events->test(Overload));
  EXPECT_TRUE(accepted_events->test(OverTp));
}

// The copy must match the file byte for byte. It is 0600 although the original is 0644.
TEST_F(CfgLoadReportTest, BackupKeepsTheFileAsItWas) {
  write(conf(), kGood);
  chmod(conf().c_str(), 0644);
  ASSERT_TRUE(NOXCfgHelper::keep_backup(dir()));
  const std::string bak = dir_ + "/Noxguard.conf.bak";
  EXPECT_EQ(read(bak), kGood);
  EXPECT_EQ(mode_of(bak), 0600u);
}

}  // namespace
