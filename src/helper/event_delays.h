// The shutdown delay an event may have of its own ("ride through a utility failure, but go
// at once on low battery"): one value per event code, either a number of seconds or "follows
// ShutDelay". Kept in NOXConfig; this file says how the configuration file and the control
// channel write and read them. Like the accepted-event flags they are not rows of the
// settings table: fourteen values of one kind, one element name with an attribute.
//
// File:    <EventDelay event="BatteryLow">0</EventDelay>, written only for an event whose
//          delay differs from its default, so a file at the defaults holds none.
// Channel: set.cfg.event_delay)CODE,VALUE  and  get.cfg.event_delay (the fourteen values in
//          code order, comma-separated).
#pragma once

#include <cstdint>
#include <string>

class NOXConfig;

namespace event_delays {

constexpr const char* kElement = "EventDelay";
constexpr const char* kAttribute = "event";
constexpr const char* kProperty = "event_delay";
// The value of an event without a delay of its own.
constexpr const char* kFollowText = "ShutDelay";

// The event's name as the file's elements name it ("AcFail" ... "LS2"); empty outside 0..13.
const char* event_key(int code);
// The code of such a name (exact), or -1.
int event_code(const std::string& key);

// A value as the file and the channel write it: decimal seconds, or "ShutDelay".
std::string value_text(uint32_t seconds);
// Reads such a value ("ShutDelay" in any case; seconds as ShutDelay reads them, above 65536
// stored as 65536). False, with out unchanged, for anything else.
bool read_value(const std::string& text, uint32_t& out);

// The channel's "CODE,VALUE": false, with nothing changed, when either does not fit.
bool set_from_channel(NOXConfig& cfg, const std::string& data);
// The answer to get.cfg.event_delay.
std::string channel_text(const NOXConfig& cfg);

}  // namespace event_delays
