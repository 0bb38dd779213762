/*
 * Loads a configuration file into a fresh settings object and an empty tree with the agent's own
 * loader, merges the loader's problems with setting combinations judged here, sorts them by line
 * and prints them. Full style then prints the tree and the settings; Journal style caps the
 * problem lines and ends with one summary line. Accepted events are rebuilt locally from the
 * report, so the process-wide set is not touched.
 */
#include "helper/cfg_check.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "helper/cfg_helper.h"
#include "helper/msg_helper.h"
#include "helper/noxconfig.h"
#include "helper/script_check.h"
#include "model/events.h"
#include "model/tree.h"

namespace {

// Event elements in the order the file lists them.
constexpr const char* kEventOrder[] = {"AcFail", "BatteryLow", "Overload", "OverTp",   "EMPTp",      "EMPHum", "EMPCt1",
                                       "EMPCt2", "WSS",        "SSS",      "Capacity", "RemainTime", "LS1",    "LS2"};
// Parallel to kEventOrder: index i of both names the same event, and print_settings walks them
// together.
constexpr int kEventCodes[] = {AcFail, BatteryLow, Overload, OverTp,   EMPTp,      EMPHum, EMPCt1,
                               EMPCt2, WSS,        SSS,      Capacity, RemainTime, LS1,    LS2};

struct Line {
  int line;
  std::string text;
};

// Settings the loader takes, but that do not work together or name what is not there.
void judge_settings(const NOXConfig& cfg, const CfgLoadReport& report, std::vector<Line>& out) {
  // 0 when the file lacks the element; such a problem prints with no line number and sorts first.
  const auto line_of = [&report](const char* name) {
    const auto it = report.setting_lines.find(name);
    return it == report.setting_lines.end() ? 0 : it->second;
  };
  const std::string script = cfg.script();
  if (cfg.enable_script() && script.empty()) {
    out.push_back({line_of("EnableScript"), "EnableScript is on but no Script is set"});
  } else if (!script.empty()) {
    const std::string problem = script_problem(script);
    if (!problem.empty()) out.push_back({line_of("Script"), problem});
  }
  // Checked apart from the Script tests above, so both kinds can be reported together.
  if (cfg.enable_script() && cfg.max_script_time() == 0)
    out.push_back({line_of("MaxScriptTime"), "EnableScript is on but MaxScriptTime is 0, so the script never runs"});
}

void print_tree(const Cluster& c, const std::string& indent, std::ostream& out) {
  for (const auto& child : c.children) {
    if (child->isRemote()) {
      const auto& r = static_cast<const Remote&>(*child);
      out << indent << "Remote \"" << r.name << "\" serv " << r.getServ() << " model \"" << r.getModel()
          << "\" powerby " << r.getPowerBy() << "\n";
    } else {
      out << indent << "Cluster \"" << child->name << "\"\n";
      // Members go two spaces deeper than their cluster.
      print_tree(static_cast<const Cluster&>(*child), indent + "  ", out);
    }
  }
}

// events: the file's flags over the defaults of a fresh start (the settings object itself
// reads the process-wide set).
void print_settings(const NOXConfig& cfg, const EvtAcptList& events, std::ostream& out) {
  out << "Settings:\n";
  out << "  Accepted events:";
  for (int i = 0; i < kEventCount; ++i)
    if (events.test(kEventCodes[i])) out << " " << kEventOrder[i];
  out << "\n";
  out << "  Alias: " << cfg.alias() << "\n";
  out << "  CancelIf: " << cfg.cancel_if() << "\n";
  out << "  ShutDelay: " << cfg.shut_delay() << "\n";
  out << "  EnableScript: " << cfg.enable_script() << "\n";
  out << "  EnableUserRun: " << cfg.enable_user_run() << "\n";
  out << "  Script: " << cfg.script() << "\n";
  out << "  MaxScriptTime: " << cfg.max_script_time() << "\n";
  out << "  Action: " << cfg.action() << " (" << NOXMsgHelper::action_name_text(cfg.action()) << ")\n";
  // Only whether a password is set is shown, never its text.
  out << "  Pwd: " << (cfg.pwd().empty() ? "(empty)" : "(set, not shown)") << "\n";
  out << "  Lang: " << cfg.lang() << "\n";
  out << "  ServerUDPPort: " << cfg.server_udp_port() << "\n";
}

void count_nodes(const Cluster& c, std::size_t& remotes, std::size_t& clusters) {
  for (const auto& child : c.children) {
    if (child->isRemote()) {
      ++remotes;
    } else {
      ++clusters;
      count_nodes(static_cast<const Cluster&>(*child), remotes, clusters);
    }
  }
}

std::string counted(std::size_t n, const char* one) { return std::to_string(n) + " " + one + (n == 1 ? "" : "s"); }

// Syslog priority prefixes the journal reads off the start of a line.
constexpr const char* kErr = "<3>";
constexpr const char* kInfo = "<6>";

void summarise(const std::string& path, const NOXConfig& cfg, const Cluster& root, std::size_t problems,
               std::ostream& out) {
  std::size_t remotes = 0, clusters = 0;
  count_nodes(root, remotes, clusters);
  // <3> when there is any problem, <6> otherwise, e.g. "<6>./Noxguard.conf: sound; 3 remotes, 1
  // cluster, Action Shutdown, ShutDelay 30s".
  out << (problems ? kErr : kInfo) << path << ": " << (problems ? counted(problems, "problem") : "sound") << "; "
      << counted(remotes, "remote") << ", " << counted(clusters, "cluster") << ", Action "
      << NOXMsgHelper::action_name_text(cfg.action()) << ", ShutDelay " << cfg.shut_delay() << "s\n";
}

}  // namespace

int check_config_file(const std::string& path, const std::string& alias, std::ostream& out, CheckOutput style) {
  const bool journal = style == CheckOutput::Journal;
  NOXConfig cfg(alias);
  Non_Cluster root("", nullptr);
  CfgLoadReport report;
  if (!NOXCfgHelper::load_file(&cfg, &root, path, report)) {
    out << (journal ? kErr : "") << report.failure(path) << "\n";
    // Refused (too large, or not an acceptable NOX document) counts as problems and gives 1; a
    // missing or unreadable file gives 2.
    return report.outcome == CfgLoadReport::Outcome::Refused ? CfgCheckResult::Problems : CfgCheckResult::CannotRead;
  }
  std::vector<Line> problems;
  for (const auto& p : report.problems) problems.push_back({p.line, p.text});
  judge_settings(cfg, report, problems);
  // stable_sort keeps the loader's order among equal lines, and the judged problems, appended
  // last, follow any loader problem of the same line.
  std::stable_sort(problems.begin(), problems.end(), [](const Line& a, const Line& b) { return a.line < b.line; });
  std::size_t shown = 0;
  for (const auto& p : problems) {
    // Journal stops after kJournalProblemLines: with 8 problems, 5 are printed and then one line
    // saying "3 more".
    if (journal && shown == kJournalProblemLines) {
      out << kErr << path << ": " << problems.size() - shown << " more; noxguard --check " << path
          << " lists them all\n";
      break;
    }
    out << (journal ? kErr : "") << path << (p.line > 0 ? ":" + std::to_string(p.line) : std::string()) << ": "
        << p.text << "\n";
    ++shown;
  }
  if (journal) {
    summarise(path, cfg, root, problems.size(), out);
    // The journal style ends here, without the tree or settings dump.
    return problems.empty() ? CfgCheckResult::Sound : CfgCheckResult::Problems;
  }

  EvtAcptList events(kDefaultAcceptedEvents);
  // An event the file names takes the file's bit, any other the default: a file naming only
  // AcFail, as 0, shows every default event but AcFail.
  for (int code = 0; code < kEventCount; ++code)
    events.set(code, (report.events_named >> code) & 1u ? (report.events_accepted >> code) & 1u
                                                          : (kDefaultAcceptedEvents >> code) & 1u);
  out << "Device tree:\n";
  // An empty tree prints "(empty)"; print_tree then writes nothing.
  if (root.children.empty()) out << "  (empty)\n";
  print_tree(root, "  ", out);
  print_settings(cfg, events, out);
  return problems.empty() ? CfgCheckResult::Sound : CfgCheckResult::Problems;
}
