/*
 * Translates the agent's one-word answers to the test-shutdown and cancel requests into a user
 * message and an exit status. The expected success words give kOk. Each known refusal word gets
 * its own explanation, and any other answer falls to a generic refusal, all returned as kRefused.
 */
#include "options.h"

namespace noxctl {

int explain_test_shutdown(const std::string& answer, std::string& message) {
  if (answer == "1") {
    message = "shutdown rehearsal started: watch the event log for its TEST lines; `noxctl cancel` ends it";
    return kOk;
  }
  if (answer == "busy")
    message = "a real shutdown sequence is running; no rehearsal is started";
  else if (answer == "rehearsing")
    message = "a shutdown rehearsal is already running (`noxctl cancel` ends it)";
  else if (answer == "no_action")
    message = "no protective action is configured (Action 0), so there is no sequence to rehearse";
  else
    message = "the agent refused the rehearsal (it may be stopping, or too old to know test-shutdown)";
  return kRefused;
}

int explain_cancel(const std::string& answer, std::string& message) {
  if (answer == "rehearsal") {
    message = "shutdown rehearsal cancelled";
    return kOk;
  }
  // Cancelling a real sequence during its delay also counts as success, so both of these words
  // return kOk.
  if (answer == "sequence") {
    message = "shutdown sequence cancelled during its delay; it starts again when the UPSs ask anew or report a new shutting event";
    return kOk;
  }
  if (answer == "committed")
    message = "the shutdown sequence is past its delay and cannot be cancelled";
  else if (answer == "nothing")
    message = "no shutdown sequence or rehearsal is running";
  else
    message = "the agent refused to cancel (it may be too old to know cancel)";
  return kRefused;
}

}  // namespace noxctl
