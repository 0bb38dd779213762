#include "logger/log_ops.h"

#include "helper/msg_helper.h"
#include "logger/log_copies.h"
#include "helper/utf8_text.h"
#include "model/events.h"

#include <wx/log.h>

std::atomic<bool> debug_mode{false};

namespace {

// Codes come from the model, but a code outside the table must never index past it.
bool known_event(int event) { return event >= 0 && event < NOXMsgHelper::kEventTexts; }

}  // namespace

wxString to_wide(const std::string& narrow) { return from_utf8(narrow); }

std::string to_narrow(const wxString& wide) { return to_utf8(wide); }

// Every text goes in as an argument: remote names come from the configuration file and may hold '%'.
// Marked as a trace line, so its syslog copy has debug priority; the file shows it like
// any other message-level line.
void log_debug(const wxString& text) {
  if (!debug_mode.load(std::memory_order_relaxed)) return;
  if (!wxLog::IsLevelEnabled(wxLOG_Message, wxLOG_COMPONENT)) return;
  wxMAKE_LOGGER(Message).Store(log_copies::kTraceKey, wxUIntPtr(1)).Log("%s", text);
}

void log_event_warning(const std::string& name, int event) {
  if (!known_event(event) || event == LS1 || event == LS2) return;
  wxLogMessage("Warning message from %s, reason: %s", to_wide(name), NOXMsgHelper::event_names[event]);
}

void log_event_restore(const std::string& name, int event) {
  if (!known_event(event)) return;
  wxLogMessage("%s: %s", to_wide(name), NOXMsgHelper::restore_texts[event]);
}

void log_connect(const std::string& name) { wxLogMessage("Connect to %s", to_wide(name)); }

void log_no_connect(const std::string& name) { wxLogMessage("Can't connect to %s", to_wide(name)); }

void log_unreasonable_time(const std::string& name, uint32_t setting_time, uint32_t ups_delay) {
  wxLogMessage(NOXMsgHelper::kUnreasonableTimeFormat, to_wide(name), static_cast<unsigned>(ups_delay),
               static_cast<unsigned>(setting_time));
}

void log_unaccept_shutting_event(const std::string& name, int event) {
  if (!known_event(event)) return;
  wxLogMessage("Unaccepted shutting message from %s, reason: %s", to_wide(name), NOXMsgHelper::event_names[event]);
}

void log_event_shutting(const std::string& name, int event) {
  if (!known_event(event)) return;
  wxLogMessage("Shutting message from %s, reason: %s", to_wide(name), NOXMsgHelper::event_names[event]);
}

void log_unresolved(const std::string& name) { wxLogMessage("Can't resolve the address of %s", to_wide(name)); }

void log_lost_while_shutting(const std::string& name) {
  wxLogMessage("%s lost while Shutting; its last report still counts", to_wide(name));
}
