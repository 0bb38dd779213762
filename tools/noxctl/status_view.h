// How noxctl shows the agent's status document: for people, as JSON (the field names and
// values of `watch --json`), as one monitoring line with its exit status, and in the
// Prometheus text format.
#pragma once

#include <string>

#include "ipc/status_document.h"

namespace noxctl {

std::string document_text(const status::Document& doc);
std::string document_json(const status::Document& doc);

// The monitoring convention: 0 OK, 1 warning, 2 critical, 3 unknown.
enum CheckState { kCheckOk = 0, kCheckWarning = 1, kCheckCritical = 2, kCheckUnknown = 3 };

struct CheckResult {
  CheckState state = kCheckUnknown;
  std::string line;  // "NOXGUARD CRITICAL: ups-a1 not connected", with a newline
};

// Critical: a card not connected, a Shutting verdict of a cluster or the host, a shutdown
// sequence running. Warning: a Warning verdict or status, no remote configured, or a
// sequence stage the agent could not tell.
CheckResult check_document(const status::Document& doc);
// The agent could not be asked; why says what happened.
CheckResult check_unknown(const std::string& why);

// The exposition text for a textfile collector; "noxguard_up 1" and the state. With
// reachable false, only "noxguard_up 0".
std::string metrics_text(const status::Document& doc, bool reachable);

// A label value or a help text of the text format, escaped as the format asks.
std::string metrics_label_value(const std::string& value);

}  // namespace noxctl
