// The texts of a shutdown rehearsal: every line says TEST, so that neither the logged-in
// users nor the event log's reader can take a rehearsal for the real thing.
#pragma once

#include <string>

// Lines for the users (after the message header), each ending in a newline.
std::string test_delay_lines(int action, long seconds);
std::string test_script_lines(int action, long seconds);
std::string test_action_lines(int action);
std::string test_end_lines(const std::string& why);

// The event log's line for the moment the protective action would run.
std::string test_action_log_line(int action);
