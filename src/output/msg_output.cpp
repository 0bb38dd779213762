/*
 * Turns the agent's event reports and shutdown announcements into message text and delivers it in
 * three ways. The free compose_* functions build wall text: a fixed header, then Topic, When, Who
 * and What lines, with control characters in names shown as text. NOXMsgOutput only stores the
 * source and a translated description. NOXMsgOutputCUI runs that base step, then prints the stored
 * fields with the current local time. NOXMsgOutputWall composes the text and either hands it to
 * its dispatcher, when one is set, or runs wall itself under a time limit; on both paths the
 * caller's string ends up empty.
 */
#include "output/msg_output.h"

#include "helper/clock.h"
#include "helper/msg_helper.h"
#include "logger/escape.h"
#include "logger/log_ops.h"
#include "output/wall_command.h"
#include "output/wall_dispatch.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <utility>

namespace {

// Every composed message and announcement starts with this header; the topic strings are also what
// the console output passes to the translator.
const char kHeader[] = "Noxguard Message:\n";
const char kTopicWarning[] = "Event Warning";
const char kTopicRestore[] = "Event Restore";
const char kTopicUnreasonable[] = "Unreasonable Time";


// Local time of the clock seam as "%Y-%m-%d %H:%M:%S".
std::string now_text() {
  // Time comes from clock_now rather than std::time, so the When line follows whatever that seam
  // returns.
  std::time_t t = clock_now();
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  // The fixed format is 19 characters for a four-digit year, well inside 32; a zero return from
  // strftime would yield an empty string rather than garbage.
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

// printf into a string sized to fit, so no line is ever cut.
template <typename... Args>
std::string format(const char* fmt, Args... args) {
  // The first call only measures: with a null buffer snprintf returns the length it would write,
  // e.g. 8 for "(%d)s" with 12345. A negative result (encoding error) or zero gives an empty
  // string.
  int n = std::snprintf(nullptr, 0, fmt, args...);
  if (n <= 0) return std::string();
  // One extra byte for the terminator snprintf always writes; the resize below drops it again.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(&out[0], out.size(), fmt, args...);
  out.resize(static_cast<size_t>(n));
  return out;
}

// Event codes come from the model; one outside the table reads as its number.
std::string event_entry(const std::array<const char*, NOXMsgHelper::kEventTexts>& table, int event) {
  // Bounds are checked before indexing, so a negative event or one past the table (e.g. 99)
  // becomes its number as text.
  if (event < 0 || event >= NOXMsgHelper::kEventTexts) return std::to_string(event);
  return table[event];
}

// The name comes from the configuration or a card: its control characters are shown as text,
// so it can neither add a line to the message nor steer a terminal.
std::string event_layout(const char* topic, const std::string& who, const std::string& what, const std::string& now) {
  std::string text = kHeader;
  text += "Topic: " + std::string(topic) + "\n";
  text += "When: " + now + "\n";
  // Only Who is escaped; What comes from the fixed tables or from formatted numbers.
  text += "Who: " + escape_controls(who) + "\n";
  text += "What: " + what + "\n";
  return text;
}

std::string unreasonable_what(uint32_t setting_time, uint32_t device_delay) {
  // The device delay comes first in the sentence: setting 120 and delay 60 give "The UPS shutdown
  // delay (60)s isn't greater than the setting time (120)s".
  return format("The UPS shutdown delay (%u)s isn't greater than the setting time (%u)s",
                static_cast<unsigned>(device_delay), static_cast<unsigned>(setting_time));
}

}  // namespace

std::string compose_event_warning(const std::string& who, int event, const std::string& now) {
  return event_layout(kTopicWarning, who, event_entry(NOXMsgHelper::event_texts, event), now);
}

std::string compose_event_restore(const std::string& who, int event, const std::string& now) {
  return event_layout(kTopicRestore, who, event_entry(NOXMsgHelper::restore_texts, event), now);
}

std::string compose_unreasonable_time(const std::string& who, uint32_t setting_time, uint32_t device_delay,
                                      const std::string& now) {
  return event_layout(kTopicUnreasonable, who, unreasonable_what(setting_time, device_delay), now);
}

std::string compose_announce_delay(int action, int seconds) {
  return kHeader +
         format("System will be %s after (%d)s delay", NOXMsgHelper::action_name_text(action).c_str(), seconds) +
         "\n";
}

std::string compose_announce_script(int action, int seconds) {
  return kHeader + format("Executing script... in (%d)s", seconds) + "\n" +
         format("System will be %s as soon as the script done or the time reached",
                NOXMsgHelper::action_name_text(action).c_str()) +
         "\n";
}

// Names in `how` come from the configuration: shown as text, like a card's name above.
std::string compose_announce_cancel(int action, const std::string& how) {
  // A cancel has no Topic or When line: just the header, the action name and the escaped how.
  return kHeader + NOXMsgHelper::action_name_text(action) + " " + escape_controls(how) + "\n";
}

// ---- NOXMsgOutput: keeps the source and the translated description ----

void NOXMsgOutput::event_warning(const std::string& who, int event) {
  who_ = who;
  // Same range rule as event_entry, but the text is the translated one; outside the table it is
  // the plain number.
  what_ = event >= 0 && event < NOXMsgHelper::kEventTexts ? NOXMsgHelper::event_text(event)
                                                          : wxString::Format("%d", event);
}

void NOXMsgOutput::event_restore(const std::string& who, int event) {
  who_ = who;
  what_ = event >= 0 && event < NOXMsgHelper::kEventTexts ? NOXMsgHelper::restore_text(event)
                                                          : wxString::Format("%d", event);
}

void NOXMsgOutput::unreasonable_time(const std::string& who, uint32_t setting_time, uint32_t device_delay) {
  who_ = who;
  // The translated format receives who, then device delay, then setting time, and must take them
  // in that order.
  what_ = wxString::Format(NOXMsgHelper::unreasonable_time_format(), to_wide(who),
                           static_cast<unsigned>(device_delay), static_cast<unsigned>(setting_time));
}

// ---- NOXMsgOutputCUI: the same, shown on standard output ----

void NOXMsgOutputCUI::event_warning(const std::string& who, int event) {
  NOXMsgOutput::event_warning(who, event);
  show(kTopicWarning);
}

void NOXMsgOutputCUI::event_restore(const std::string& who, int event) {
  NOXMsgOutput::event_restore(who, event);
  show(kTopicRestore);
}

void NOXMsgOutputCUI::unreasonable_time(const std::string& who, uint32_t setting_time, uint32_t device_delay) {
  NOXMsgOutput::unreasonable_time(who, setting_time, device_delay);
  show(kTopicUnreasonable);
}

void NOXMsgOutputCUI::show(const std::string& topic) {
  // The topic is translated only here, at display time; the When line is the time of printing.
  std::cout << "Topic: " << to_narrow(NOXMsgHelper::translate(to_wide(topic))) << "\n"
            << "When: " << now_text() << "\n"
            << "Who: " << who_ << "\n"
            << "What: " << to_narrow(what_) << std::endl;
}

// ---- NOXMsgOutputWall: composed messages broadcast with wall ----

void NOXMsgOutputWall::event_warning(const std::string& who, int event) {
  // The time is taken while composing, so it is the moment of the event even if the dispatcher
  // delivers it later.
  std::string text = compose_event_warning(who, event, now_text());
  send_event(text);
}

void NOXMsgOutputWall::event_restore(const std::string& who, int event) {
  std::string text = compose_event_restore(who, event, now_text());
  send_event(text);
}

void NOXMsgOutputWall::unreasonable_time(const std::string& who, uint32_t setting_time, uint32_t device_delay) {
  std::string text = compose_unreasonable_time(who, setting_time, device_delay, now_text());
  send_event(text);
}

void NOXMsgOutputWall::announce_delay(int action, int seconds) {
  std::string text = compose_announce_delay(action, seconds);
  send_announcement(text);
}

void NOXMsgOutputWall::announce_script(int action, int seconds) {
  std::string text = compose_announce_script(action, seconds);
  send_announcement(text);
}

void NOXMsgOutputWall::announce_cancel(int action, const std::string& how) {
  // An announcement like the one it calls off, so it is never held back behind it.
  std::string text = compose_announce_cancel(action, how);
  send_announcement(text);
}

void NOXMsgOutputWall::announce_test(const std::string& lines) {
  std::string text = kHeader + lines;
  send_announcement(text);
}

void NOXMsgOutputWall::broadcast(std::string& text) {
  // The wall run is bounded: it gets WallWorker::kCommandLimit from now and no longer.
  wall_broadcast(text, std::chrono::steady_clock::now() + WallWorker::kCommandLimit);
  text.clear();
}

void NOXMsgOutputWall::send_event(std::string& text) {
  if (dispatch_) {
    // Events are posted with their time, announcements without. After the move the string's
    // contents are unspecified, so the clear leaves it surely empty.
    dispatch_->post_event(std::move(text), clock_now());
    text.clear();
  } else {
    // Without a dispatcher, wall runs on the calling thread, which waits up to the command limit.
    broadcast(text);
  }
}

void NOXMsgOutputWall::send_announcement(std::string& text) {
  if (dispatch_) {
    dispatch_->post_announcement(std::move(text));
    text.clear();
  } else {
    broadcast(text);
  }
}
