/*
 * Reads and writes settings for noxctl's get and set. It finds a setting's value in the agent's
 * line-based settings report, or in the comma-separated event delay answer, and turns user words
 * such as "on" or "shutdown" into the text the agent expects. The settings table, event delay
 * helpers and event name tables supply the names, labels and defaults, so help and lookups follow
 * them. Results come back through out-parameters, with the reason for a failure in why or, for
 * event delays, as the returned string.
 */
#include "settings_view.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "helper/event_delays.h"
#include "helper/msg_helper.h"
#include "helper/settings_table.h"
#include "ipc/status_document.h"
#include "ipc/text_split.h"

namespace noxctl {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Only the first matching line counts; callers end the prefix with ": ", so a label is not matched
// as the start of a longer label.
bool line_value(const std::vector<std::string>& lines, const std::string& prefix, std::string& value) {
  for (const auto& l : lines)
    if (ipc::starts_with(l, prefix.c_str())) {
      value = l.substr(prefix.size());
      return true;
    }
  return false;
}

// Case is ignored, so "ON" and "Enable" both give "1"; any other word leaves out untouched and
// returns false.
bool switch_value(const std::string& v, std::string& out) {
  const std::string s = lower(v);
  if (s == "1" || s == "on" || s == "yes" || s == "true" || s == "enable") {
    out = "1";
    return true;
  }
  if (s == "0" || s == "off" || s == "no" || s == "false" || s == "disable") {
    out = "0";
    return true;
  }
  return false;
}

}  // namespace

bool is_setting(const std::string& name) { return takes_event(name) || settings::by_property(name); }

bool takes_event(const std::string& name) { return name == "accept" || name == event_delays::kProperty; }

std::string event_delay_from_answer(const std::string& answer, int code, std::string& value) {
  const std::vector<std::string> values = ipc::split_escaped(answer, ',');
  // Any count other than one value per event is reported as unsupported instead of being indexed.
  if (values.size() != static_cast<std::size_t>(NOXMsgHelper::kEventTexts)) return "the agent does not report event delays";
  value.clear();
  for (int i = 0; i < NOXMsgHelper::kEventTexts; ++i) {
    // A negative code selects every event; a code past the last event selects none and returns
    // success with value empty.
    if (code >= 0 && code != i) continue;
    value += code >= 0 ? values[static_cast<std::size_t>(i)]
                       : std::to_string(i) + " " + status::event_key(i) + ": " + values[static_cast<std::size_t>(i)] + "\n";
  }
  if (code < 0) value.pop_back();
  return std::string();
}

std::string settings_help() {
  const auto kind = [](settings::Type t) -> const char* {
    switch (t) {
      case settings::Type::Flag: return "on or off";
      case settings::Type::Seconds: return "seconds, 0 to 65536";
      case settings::Type::Action: return "0 warning, 1 shutdown, 2 sleep";
      case settings::Type::Port: return "port, 1 to 65535";
      case settings::Type::Password: return "text";
      case settings::Type::Language: return "language";
      default: return "text";
    }
  };
  std::string out = "settings (name, file element: value; default):\n";
  for (const auto& row : settings::rows()) {
    if (!row.property) continue;
    std::string name = row.property;
    // Pads the name to 17 characters with at least one space after it: "action" gets 11 spaces, a
    // 20-character name just one.
    name.resize(std::max<std::size_t>(name.size() + 1, 17), ' ');
    out += "  " + name + row.element + ": " + kind(row.type) + "; default " +
           (*row.default_text ? row.default_text : "empty") + "\n";
  }
  out += "  event_delay      EventDelay event=\"EVENT\": the delay EVENT cuts a running shutdown delay to, in\n"
         "                   seconds 0 to 65536, or ShutDelay for none of its own; default 0 for\n"
         "                   BatteryLow, Capacity and RemainTime, ShutDelay for the others\n";
  out += "  accept           AcFail ... LS2: EVENT on or off; EVENT is a code or a name:\n";
  // Events are laid out seven to a row, each row opened by an indent that lines up with the text
  // column and closed after codes 6, 13 and so on.
  for (int code = 0; code < NOXMsgHelper::kEventTexts; ++code)
    out += std::string(code % 7 == 0 ? "                     " : "  ") + std::to_string(code) + " " +
           status::event_key(code) + (code % 7 == 6 ? "\n" : "");
  return out;
}

bool setting_from_report(const std::string& report, const std::string& name, int code, std::string& value,
                         std::string& why) {
  const std::vector<std::string> lines = ipc::split_escaped(report, '\n');
  std::string v;
  const settings::Row* row = settings::by_property(name);
  // Settings that have a report label are read directly and converted to the form set takes.
  if (row && row->label && line_value(lines, std::string(row->label) + ": ", v)) {
    value = settings::channel_value_from_report(*row, v);
    return true;
  }
  if (name == "accept") {
    value.clear();
    for (int i = 0; i < NOXMsgHelper::kEventTexts; ++i) {
      if (code >= 0 && code != i) continue;
      // Stops at the first event the report lacks, so the list holds only the events before it; if
      // the first is missing, the reason code below runs.
      if (!line_value(lines, std::string(NOXMsgHelper::event_names[i]) + ": ", v)) break;
      value += code >= 0 ? (v == "enable" ? "1" : "0")
                         : std::to_string(i) + " " + NOXMsgHelper::event_names[i] + ": " + v + "\n";
    }
    if (!value.empty()) {
      if (code < 0) value.pop_back();
      return true;
    }
  }
  const settings::Row* enable = settings::by_element("EnableScript");
  // A labelled setting missing while the script switch reads disable gets that as its reason.
  if (row && row->label && line_value(lines, std::string(enable->label) + ": disable", v))
    why = "the agent shows " + name + " only while the script is enabled";
  else if (row && !row->label && name != "pwd")
    why = "the agent does not report " + name + " over the control channel (it can only be set)";
  else
    why = "the settings report does not show " + name;
  return false;
}

bool agent_value(const std::string& name, const std::string& value, const std::string& flag, std::string& out,
                 std::string& why) {
  // These three switches are checked here, so a wrong word fails before anything is sent.
  if (name == "enable_script" || name == "enable_user_run" || name == "ignore_restore") {
    if (switch_value(value, out)) return true;
    why = name + " takes on or off (1 or 0)";
    return false;
  }
  if (name == "action") {
    const std::string s = lower(value);
    if (s == "warning" || s == "event-warning" || s == "report") out = "0";
    else if (s == "shutdown" || s == "poweroff") out = "1";
    else if (s == "sleep" || s == "hibernate") out = "2";
    else out = value;  // a number; the agent judges it
    return true;
  }
  if (name == "accept") {
    std::string f;
    if (!switch_value(flag, f)) {
      why = "accept takes an event code (0 to 13) and on or off";
      return false;
    }
    // For example, value "3" and flag "on" give "3,1"; the event code itself is passed on
    // unchecked.
    out = value + "," + f;
    return true;
  }
  if (name == event_delays::kProperty) {
    uint32_t seconds = 0;
    if (!event_delays::read_value(flag, seconds)) {
      why = "event_delay takes an event and whole seconds from 0 to 65536, or ShutDelay";
      return false;
    }
    out = value + "," + event_delays::value_text(seconds);
    return true;
  }
  // Every other setting goes to the agent verbatim.
  out = value;
  return true;
}

}  // namespace noxctl
