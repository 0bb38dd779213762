// Runs the host's wall for one finished message: through a temporary file in the working
// directory, as "wall FILE" and, when that fails, "wall \"$(cat FILE)\"" for a wall that
// takes the message as arguments. Neither command may outlive the deadline.
#pragma once

#include <chrono>
#include <string>

// Runs one shell command as a child of its own (child_spawn.h); at the deadline its group
// is killed, and whatever it left running when it ends. True when it exited with status 0.
bool run_command_until(const std::string& command, std::chrono::steady_clock::time_point deadline);

// The message reaches the shell only as the contents of a file whose name mkstemp made from
// letters and digits; the file is removed afterwards.
void wall_broadcast(const std::string& text, std::chrono::steady_clock::time_point deadline);
