/*
 * Holds the table of all settings and applies each row's type rules on the file, channel and
 * report paths. kRows lists the rows in file order: a numeric row fills number and set_number and
 * leaves the text pair null, a text row does the reverse, and every function here picks the pair
 * by row.type. Lookups scan the table from the top. read_file_text and file_text serve the file,
 * set_from_channel serves the channel, and channel_value_from_report turns a report_line value
 * back into data that set_from_channel takes.
 */
#include "helper/settings_table.h"

#include <wx/intl.h>

#include "helper/base64.h"
#include "helper/msg_helper.h"
#include "helper/noxconfig.h"
#include "helper/parse_u32.h"
#include "helper/utf8_text.h"

namespace settings {

namespace {

// Calls a flag getter through a member pointer, so each Flag row's number accessor can turn the
// bool into 0 or 1 in one expression.
bool flag_of(bool (NOXConfig::*get)() const, const NOXConfig& c) { return (c.*get)(); }

// by_property never finds a row whose property is null, so that row cannot be set over the
// channel; a null label keeps a row from by_label. A trailing true marks a later addition for
// omitted_at_default.
const std::vector<Row> kRows = {
    {"Alias", "alias", nullptr, Type::Text, false, "the host's name", FollowUp::RebuildQueryBlock, nullptr, nullptr,
     [](const NOXConfig& c) { return c.alias(); }, [](NOXConfig& c, const std::string& v) { return c.set_alias(v); }},
    {"CancelIf", "ignore_restore", "Cancel Shutdown if events Restored in Shutdown Delay", Type::Flag, true, "0",
     FollowUp::None, [](const NOXConfig& c) { return uint32_t(flag_of(&NOXConfig::cancel_if, c)); },
     [](NOXConfig& c, uint32_t v) { return c.set_cancel_if(v == 1); }, nullptr, nullptr},
    {"ShutDelay", "shutdelay", "Shutdown delay", Type::Seconds, false, "0", FollowUp::None,
     [](const NOXConfig& c) { return c.shut_delay(); }, [](NOXConfig& c, uint32_t v) { return c.set_shut_delay(v); },
     nullptr, nullptr},
    {"EnableScript", "enable_script", "Run script before shutdown", Type::Flag, false, "0", FollowUp::None,
     [](const NOXConfig& c) { return uint32_t(flag_of(&NOXConfig::enable_script, c)); },
     [](NOXConfig& c, uint32_t v) { return c.set_enable_script(v == 1); }, nullptr, nullptr},
    {"EnableUserRun", "enable_user_run", nullptr, Type::Flag, false, "0", FollowUp::None,
     [](const NOXConfig& c) { return uint32_t(flag_of(&NOXConfig::enable_user_run, c)); },
     [](NOXConfig& c, uint32_t v) { return c.set_enable_user_run(v == 1); }, nullptr, nullptr},
    {"Script", "script", "Script", Type::Text, false, "", FollowUp::None, nullptr, nullptr,
     [](const NOXConfig& c) { return c.script(); }, [](NOXConfig& c, const std::string& v) { return c.set_script(v); }},
    {"MaxScriptTime", "max_script_time", "Script max execution time", Type::Seconds, false, "60", FollowUp::None,
     [](const NOXConfig& c) { return c.max_script_time(); },
     [](NOXConfig& c, uint32_t v) { return c.set_max_script_time(v); }, nullptr, nullptr},
    {"Action", "action", "Action", Type::Action, false, "1", FollowUp::ShutdownCheckWhenOn,
     [](const NOXConfig& c) { return static_cast<uint32_t>(c.action()); },
     [](NOXConfig& c, uint32_t v) { return c.set_action(static_cast<int32_t>(v)); }, nullptr, nullptr},
    {"Pwd", "pwd", nullptr, Type::Password, false, "qolvy", FollowUp::SaveFile, nullptr, nullptr,
     [](const NOXConfig& c) { return c.pwd(); }, [](NOXConfig& c, const std::string& v) { return c.set_pwd(v); }},
    {"Lang", "lang", nullptr, Type::Language, false, "en-us", FollowUp::SaveFile, nullptr, nullptr,
     [](const NOXConfig& c) { return c.lang(); }, [](NOXConfig& c, const std::string& v) { return c.set_lang(v); }},
    {"ServerUDPPort", nullptr, nullptr, Type::Port, false, "3034", FollowUp::None,
     [](const NOXConfig& c) { return c.server_udp_port(); },
     [](NOXConfig& c, uint32_t v) {
       c.set_server_udp_port(v);
       return true;
     },
     nullptr, nullptr},
    // File only: switched by editing the file and a reload.
    {"Syslog", nullptr, nullptr, Type::Flag, true, "1", FollowUp::None,
     [](const NOXConfig& c) { return uint32_t(flag_of(&NOXConfig::syslog, c)); },
     [](NOXConfig& c, uint32_t v) { return c.set_syslog(v == 1); }, nullptr, nullptr, true},
    // Read from the file only: a command run as the agent's user is not changed over the channel.
    {"NotifyCmd", nullptr, nullptr, Type::Text, false, "", FollowUp::None, nullptr, nullptr,
     [](const NOXConfig& c) { return c.notify_cmd(); },
     [](NOXConfig& c, const std::string& v) { return c.set_notify_cmd(v); }, true},
};

}  // namespace

// Compares the text a save would write with the row's default text, so only later additions are
// ever left out. For example, Syslog on writes "1", which equals its default, and is omitted; off
// writes "0" and is saved.
bool omitted_at_default(const Row& row, const wxString& file_text) {
  return row.later_addition && file_text == wxString::FromUTF8(row.default_text);
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The range rule of a numeric type; Seconds are clamped by the settings object.
bool in_range(Type type, uint32_t v) {
  switch (type) {
    case Type::Action: return v <= 2;
    case Type::Port: return v >= 1 && v <= 65535;
    default: return true;
  }
}

// Guards the Base64 decode of a password: a byte above 0x7F cannot be part of Base64, so such text
// is refused before decoding.
bool is_ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c > 0x7F) return false;
  return true;
}

// Seconds fall to the last case because in_range never refuses them, so for them only a failed
// parse gets here.
const char* range_text(Type type) {
  switch (type) {
    case Type::Action: return "is not 0, 1 or 2";
    case Type::Port: return "is not a port (1 to 65535)";
    default: return "is not a number";
  }
}

}  // namespace

// Example: " +42" gives 42, while "42 ", "", "+" and "4294967296" are refused.
bool read_unsigned(const std::string& text, uint32_t& out) {
  std::size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  if (i < text.size() && text[i] == '-') return false;
  uint64_t v = 0;
  if (i < text.size() && text[i] == '+') ++i;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');
    // Checking after each digit keeps v at most 10 × UINT32_MAX + 9, which fits in 64 bits, and
    // refuses a value as soon as it passes 32 bits.
    if (v > UINT32_MAX) return false;
  }
  out = static_cast<uint32_t>(v);
  return true;
}

const std::vector<Row>& rows() { return kRows; }

const Row* by_element(const wxString& element) {
  for (const auto& r : kRows)
    if (element == r.element) return &r;
  return nullptr;
}

const Row* by_property(const std::string& property) {
  for (const auto& r : kRows)
    if (r.property && property == r.property) return &r;
  return nullptr;
}

const Row* by_label(const std::string& label) {
  for (const auto& r : kRows)
    if (r.label && label == r.label) return &r;
  return nullptr;
}

bool read_file_text(const Row& row, NOXConfig& cfg, const wxString& text, std::string& why) {
  const std::string narrow = to_utf8(text);
  uint32_t n = 0;
  switch (row.type) {
    case Type::Flag: {
      const wxString lower = text.Lower();
      // Only the start of the text counts, and case is ignored for the words. "10" reads as on and
      // "False" as off. Text that matches none of them takes file_default, so "yes" turns CancelIf
      // on but EnableScript off.
      bool on = row.file_default;
      if (text.StartsWith("0") || lower.StartsWith("false"))
        on = false;
      else if (text.StartsWith("1") || lower.StartsWith("true"))
        on = true;
      return row.set_number(cfg, on ? 1 : 0);
    }
    case Type::Seconds:
    case Type::Action:
    case Type::Port:
      if (read_unsigned(narrow, n) && in_range(row.type, n)) return row.set_number(cfg, n);
      // The kept value is printed as the setting now stands, an Action as a signed number; Action
      // text "3" gives "is not 0, 1 or 2; kept 1" when the stored action is 1.
      why = std::string(range_text(row.type)) + "; kept " +
            (row.type == Type::Action ? std::to_string(static_cast<int32_t>(row.number(cfg)))
                                      : std::to_string(row.number(cfg)));
      return false;
    case Type::Text:
      return row.set_text(cfg, narrow);
    case Type::Password:
      // An empty password element leaves the stored password as it is, and no reason is given.
      if (narrow.empty()) return false;
      if (is_ascii(narrow)) return row.set_text(cfg, base64_decode(narrow));
      why = "is not Base64; the password was kept";
      return false;
    case Type::Language:
      if (wxLocale::FindLanguageInfo(text)) return row.set_text(cfg, narrow);
      // No reason is given when the unknown text equals the current value, so a file that repeats
      // it raises no message.
      if (narrow != row.text(cfg)) why = "is not a known language; kept " + row.text(cfg);
      return false;
  }
  return false;
}

// Inverts read_file_text: a nonzero flag writes "1", an Action is written signed, and a password
// is encoded back to Base64.
wxString file_text(const Row& row, const NOXConfig& cfg) {
  switch (row.type) {
    case Type::Flag: return row.number(cfg) ? "1" : "0";
    case Type::Seconds:
    case Type::Port: return wxString::Format("%u", static_cast<unsigned>(row.number(cfg)));
    case Type::Action: return wxString::Format("%d", static_cast<int>(static_cast<int32_t>(row.number(cfg))));
    case Type::Password: return from_utf8(base64_encode(row.text(cfg)));
    case Type::Text:
    case Type::Language: return from_utf8(row.text(cfg));
  }
  return wxString();
}

bool set_from_channel(const Row& row, NOXConfig& cfg, const std::string& data) {
  uint32_t n = 0;
  switch (row.type) {
    case Type::Flag:
      // Any number; only 1 means on.
      return parse_u32(data, n) && row.set_number(cfg, n);
    case Type::Seconds:
      // 4294967295 is what "-1" used to read as; it stays refused.
      return read_unsigned(data, n) && n != UINT32_MAX && row.set_number(cfg, n);
    case Type::Action:
    case Type::Port:
      return read_unsigned(data, n) && in_range(row.type, n) && row.set_number(cfg, n);
    case Type::Text:
    case Type::Password:
    case Type::Language:
      // Text types are stored as sent: a password is not Base64 here, and a language is not
      // checked.
      return row.set_text(cfg, data);
  }
  return false;
}

std::string report_line(const Row& row, const NOXConfig& cfg) {
  std::string value;
  switch (row.type) {
    case Type::Flag: value = row.number(cfg) ? "enable" : "disable"; break;
    case Type::Seconds: value = std::to_string(row.number(cfg)) + "s"; break;
    case Type::Action: value = NOXMsgHelper::action_name_text(static_cast<int32_t>(row.number(cfg))); break;
    case Type::Port: value = std::to_string(row.number(cfg)); break;
    default: value = row.text(cfg); break;
  }
  // A row without a label is shown under its element, for example "EnableUserRun: enable".
  return std::string(row.label ? row.label : row.element) + ": " + value;
}

// Inverts report_line by type: "enable" gives "1" and any other flag text gives "0", "30s" gives
// "30", and an action name gives its position in action_names. Text that matches nothing is
// returned as shown, for set_from_channel to judge.
std::string channel_value_from_report(const Row& row, const std::string& shown) {
  switch (row.type) {
    case Type::Flag: return shown == "enable" ? "1" : "0";
    case Type::Seconds: return !shown.empty() && shown.back() == 's' ? shown.substr(0, shown.size() - 1) : shown;
    case Type::Action:
      for (int i = 0; i < NOXMsgHelper::kActionTexts; ++i)
        if (shown == NOXMsgHelper::action_names[i]) return std::to_string(i);
      return shown;
    default: return shown;
  }
}

}  // namespace settings
