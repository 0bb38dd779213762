/*
 * Turns a CfgLoadReport into a ReloadPlan of flags and one message, and builds the warning and
 * summary lines said around a reload; it only decides and formats, and the caller acts on the
 * flags.
 */
#include "config_reload.h"

#include "helper/msg_helper.h"
#include "helper/noxconfig.h"
#include "model/tree.h"

namespace {

constexpr const char* kName = NOXCfgHelper::kFileName;

std::string counted(std::size_t n, const char* one) { return std::to_string(n) + " " + one + (n == 1 ? "" : "s"); }

// Walks the whole tree below c: each cluster is counted and descended into, while c itself is not
// counted.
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

}  // namespace

ReloadPlan plan_reload(bool at_start, const CfgLoadReport& report) {
  using Outcome = CfgLoadReport::Outcome;
  using Level = ReloadPlan::Level;
  ReloadPlan plan;
  // A good load is adopted the same way at start and on reload, with no line: level stays None.
  if (report.outcome == Outcome::Loaded) {
    plan.use_loaded = true;
    return plan;
  }
  // On reload every failure leaves all flags false, so nothing is replaced or written.
  if (!at_start) {
    plan.level = Level::Error;
    plan.line = report.failure(kName) + "; the running configuration is kept";
    return plan;
  }
  switch (report.outcome) {
    // A first start without a file is not an error: the defaults are used and written, and no line
    // is said.
    case Outcome::Missing:
      plan.use_defaults = plan.write_defaults = true;
      break;
    case Outcome::Unreadable:
      // Perhaps a file system not mounted yet: defaults written through the path would
      // outlive the mount.
      plan.stop_start = true;
      plan.level = Level::Error;
      plan.line = report.failure(kName) + "; the agent does not start";
      break;
    default:
      plan.use_defaults = plan.write_defaults = plan.keep_rejected = true;
      plan.level = Level::Error;
      plan.line = report.failure(kName) + "; it was kept as " + NOXCfgHelper::kRejectedName +
                  " and replaced by the defaults";
      break;
  }
  return plan;
}

std::vector<std::string> problem_lines(const CfgLoadReport& report) {
  std::vector<std::string> lines;
  for (const auto& p : report.problems)
    lines.push_back(std::string(kName) + (p.line > 0 ? ":" + std::to_string(p.line) : std::string()) + ": " + p.text);
  return lines;
}

std::string reload_summary(const NOXConfig& cfg, const Cluster& root, const std::string& running) {
  std::size_t remotes = 0, clusters = 0;
  count_nodes(root, remotes, clusters);
  return std::string(kName) + " reloaded: " + counted(remotes, "remote") + ", " + counted(clusters, "cluster") +
         ", Action " + NOXMsgHelper::action_name_text(cfg.action()) + ", ShutDelay " +
         std::to_string(cfg.shut_delay()) + "s" + (running.empty() ? "" : "; " + running);
}
