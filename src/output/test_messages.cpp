/*
 * Builds the rehearsal texts from the action's name, the delay and the reason, every line starting
 * with TEST.
 */
#include "output/test_messages.h"

#include "helper/msg_helper.h"

std::string test_delay_lines(int action, long seconds) {
  return "TEST: shutdown rehearsal, nothing will be switched off\n"
         "TEST: System would be " + NOXMsgHelper::action_name_text(action) + " after (" + std::to_string(seconds) +
         ")s delay\n";
}

std::string test_script_lines(int action, long seconds) {
  return "TEST: Executing script... in (" + std::to_string(seconds) + ")s\n"
         "TEST: System would be " + NOXMsgHelper::action_name_text(action) +
         " as soon as the script done or the time reached\n";
}

std::string test_action_lines(int action) {
  // Uses the log line's wording, so the users and the log describe the same would-be action.
  return "TEST: " + test_action_log_line(action) + "; the rehearsal is over, nothing was switched off\n";
}

std::string test_end_lines(const std::string& why) { return "TEST: shutdown rehearsal ended: " + why + "\n"; }

std::string test_action_log_line(int action) {
  // Action 1 is power-off and 2 hibernation; any other value, such as 0, says that no action is
  // configured and gives its number.
  switch (action) {
    case 1: return "the system would be powered off now (Action Shutdown)";
    case 2: return "the system would hibernate now (Action Sleep)";
    default: return "no protective action is configured (Action " + std::to_string(action) + ")";
  }
}
