/*
 * Builds the plain-text reports. protect_setting_report lists whether each event is accepted and
 * then selected settings, grouped by blank entries. full_status_report goes through a cluster's
 * children in order, adding a block of lines for each remote and inserting a nested cluster's own
 * report in place. Both join their lines with ipc::join_escaped on a line feed.
 */
#include "ipc/status_reports.h"

#include <vector>

#include "helper/msg_helper.h"
#include "helper/noxconfig.h"
#include "helper/settings_table.h"
#include "ipc/text_split.h"
#include "model/tree.h"

namespace {

const char* on_off(bool on) { return on ? "enable" : "disable"; }

// 30 gives "30s".
std::string seconds(uint32_t value) { return std::to_string(value) + "s"; }

template <std::size_t N>
const char* table_text(const std::array<const char*, N>& table, int index) {
  // Any index outside the table, negative included, gives "Unknown".
  return index >= 0 && static_cast<std::size_t>(index) < N ? table[index] : "Unknown";
}

void add_remote_lines(const Cluster& cluster, const Remote& r, std::vector<std::string>& lines) {
  std::string title = r.name;
  // The title carries the parent cluster's name in brackets, as ups1[rack], only when that cluster
  // has a name.
  if (!cluster.name.empty()) title += "[" + cluster.name + "]";
  lines.push_back(title);
  lines.push_back("Device Mode: " + r.getModel());
  lines.push_back("IP Address: " + r.getIp());
  lines.push_back("Host Name: " + (r.getHostName().empty() ? std::string("Unknown") : r.getHostName()));
  lines.push_back(std::string("Connection Status: ") + table_text(NOXMsgHelper::connect_names, r.getConnStatus()));
  lines.push_back(std::string("Shutdown Status: ") + table_text(NOXMsgHelper::status_names, r.reportedStatus()));
  const uint32_t delay = r.getUpsShutdownDelay();
  // kNoDelay is shown as Unknown rather than as a number of seconds.
  lines.push_back(delay == Remote::kNoDelay ? std::string("UPS Shutdown Delay: Unknown")
                                            : "UPS Shutdown Delay: " + seconds(delay));
  // Each remote's block ends with an entry that holds a line feed, before the next block.
  lines.push_back("\n");
}

}  // namespace

std::string protect_setting_report(const NOXConfig& cfg) {
  std::vector<std::string> lines;
  lines.push_back("Event Accepted:");
  for (int code = 0; code < kEventCount; ++code)
    lines.push_back(std::string(NOXMsgHelper::event_names[code]) + ": " + on_off(cfg.is_event_accepted(code)));
  // The settings' lines come from the settings table; the blank lines group them.
  const auto line = [&cfg](const char* element) { return settings::report_line(*settings::by_element(element), cfg); };
  lines.push_back("");
  lines.push_back(line("CancelIf"));
  lines.push_back(line("ShutDelay"));
  lines.push_back("");
  lines.push_back(line("EnableScript"));
  // The Script and MaxScriptTime lines appear only while scripts are enabled.
  if (cfg.enable_script()) {
    lines.push_back(line("Script"));
    lines.push_back(line("MaxScriptTime"));
  }
  lines.push_back("");
  lines.push_back(line("Action"));
  return ipc::join_escaped(lines, '\n');
}

std::string full_status_report(const Cluster& cluster) {
  std::vector<std::string> lines;
  for (const auto& child : cluster.children) {
    if (child->isRemote())
      add_remote_lines(cluster, static_cast<const Remote&>(*child), lines);
    else
      lines.push_back(full_status_report(static_cast<const Cluster&>(*child)));
  }
  return ipc::join_escaped(lines, '\n');
}
