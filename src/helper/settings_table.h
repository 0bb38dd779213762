// Every setting once: its file element, its control-channel property, its line in the
// protection settings report, its type with the parse and range rules, its default and the
// job that follows a change over the channel. The loader, the save, the channel's `set`,
// the report and noxctl all read this table, so a new setting is one row and a value is
// judged the same way on every path.
//
// The accepted-event flags are not rows: they are fourteen elements of one kind and one
// channel property ("accept"), kept with the event tables.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <string>
#include <vector>

class NOXConfig;

namespace settings {

enum class Type {
  Flag,      // file "1"/"0" (read leniently, see NOXCfgHelper::parse_bool); channel: a number, 1 is on
  Seconds,   // unsigned decimal; a negative number is refused, above 65536 is stored as 65536
  Action,    // 0, 1 or 2
  Port,      // 1 to 65535
  Text,      // as it stands (the settings object may cut it)
  Password,  // file: Base64; channel and report: as it stands
  Language,  // file: one the language database knows; channel: as it stands
};

enum class FollowUp { None, RebuildQueryBlock, SaveFile, ShutdownCheckWhenOn };

struct Row {
  const char* element;   // in the file
  const char* property;  // of "set.cfg."; null: not set over the channel
  const char* label;     // in the protection settings report; null: not shown
  Type type;
  bool file_default;  // the value a flag element reads as when its text says neither
  const char* default_text;
  FollowUp follow_up;
  uint32_t (*number)(const NOXConfig&);
  bool (*set_number)(NOXConfig&, uint32_t);
  std::string (*text)(const NOXConfig&);
  bool (*set_text)(NOXConfig&, const std::string&);
  // Added after files were in use: written only when it differs from its default, so that
  // a file that does not use it stays as earlier versions wrote it.
  bool later_addition = false;
};

// In file order.
const std::vector<Row>& rows();
const Row* by_element(const wxString& element);
const Row* by_property(const std::string& property);
const Row* by_label(const std::string& label);

// The file's rule: stores the value read from an element's text, or leaves the setting as
// it is and says why in `why` ("is not a number; kept 0"). Flags never fail.
bool read_file_text(const Row& row, NOXConfig& cfg, const wxString& text, std::string& why);
// The element's text as the file holds it.
wxString file_text(const Row& row, const NOXConfig& cfg);
// A later addition at its default, which a save leaves out.
bool omitted_at_default(const Row& row, const wxString& file_text);

// The channel's rule for "set.cfg.PROPERTY)DATA": false, with nothing changed, when the
// data does not fit the row's type.
bool set_from_channel(const Row& row, NOXConfig& cfg, const std::string& data);

// "LABEL: VALUE" as the report shows it ("Shutdown delay: 30s").
std::string report_line(const Row& row, const NOXConfig& cfg);
// The value of a report line back in the form the channel takes ("30", "1", "2").
std::string channel_value_from_report(const Row& row, const std::string& shown);

// A number as both paths read it: unsigned decimal of 32 bits, leading blanks and a "+"
// accepted, trailing characters not; a negative number is refused.
bool read_unsigned(const std::string& text, uint32_t& out);

}  // namespace settings
