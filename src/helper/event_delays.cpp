/*
 * Maps each event code to its configuration key, and reads and writes per-event delays both as one
 * setting's text and in the channel's "code,value" and comma-separated list forms.
 */
#include "helper/event_delays.h"

#include <strings.h>

#include <algorithm>

#include "helper/noxconfig.h"
#include "helper/parse_u32.h"
#include "helper/settings_table.h"
#include "model/events.h"

namespace event_delays {

namespace {

const char* const kKeys[kEventCount] = {"AcFail", "BatteryLow", "Overload", "OverTp", "WSS",
                                        "SSS",    "EMPTp",      "EMPHum",   "EMPCt1", "EMPCt2",
                                        "Capacity", "RemainTime", "LS1",    "LS2"};

}  // namespace

// A code out of range gives an empty key instead of reading past the table.
const char* event_key(int code) { return code >= 0 && code < kEventCount ? kKeys[code] : ""; }

int event_code(const std::string& key) {
  for (int code = 0; code < kEventCount; ++code)
    if (key == kKeys[code]) return code;
  return -1;
}

std::string value_text(uint32_t seconds) {
  return seconds == NOXConfig::kFollowShutDelay ? std::string(kFollowText) : std::to_string(seconds);
}

// The follow keyword matches in any case; a number above kMaxSeconds is clamped to it rather than
// refused.
bool read_value(const std::string& text, uint32_t& out) {
  if (strcasecmp(text.c_str(), kFollowText) == 0) {
    out = NOXConfig::kFollowShutDelay;
    return true;
  }
  uint32_t n = 0;
  // 4294967295 is what "-1" used to read as; refused, as for ShutDelay over the channel.
  if (!settings::read_unsigned(text, n) || n == UINT32_MAX) return false;
  out = std::min(n, NOXConfig::kMaxSeconds);
  return true;
}

bool set_from_channel(NOXConfig& cfg, const std::string& data) {
  const auto comma = data.find(',');
  if (comma == std::string::npos) return false;
  uint32_t code = 0, value = 0;
  // Example: "3,60" sets event 3's delay to 60. A missing comma, a code at or past kEventCount, or
  // an unreadable value returns false before cfg is touched.
  if (!parse_u32(data.substr(0, comma), code) || code >= static_cast<uint32_t>(kEventCount)) return false;
  if (!read_value(data.substr(comma + 1), value)) return false;
  return cfg.set_event_delay(static_cast<int>(code), value);
}

std::string channel_text(const NOXConfig& cfg) {
  std::string out;
  // The values come in code order, and only the first has no comma before it, so the list never
  // starts or ends with one.
  for (int code = 0; code < kEventCount; ++code) out += (code ? "," : "") + value_text(cfg.event_delay(code));
  return out;
}

}  // namespace event_delays
