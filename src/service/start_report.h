// A detaching start tells the shell that started it whether the agent runs. The starting
// process waits on a pipe that the detached agent writes once, when its start has
// succeeded or failed; an agent that ends without writing closes the pipe, which counts as
// a failure. So scripts, rc.d and the administrator's shell see a failed start in the exit
// status, with its reason on standard error.
//
// In the foreground there is no pipe: the reports only record the outcome, which main turns
// into the exit status.
#pragma once

#include <string>

namespace service {

constexpr int kStartWaitSeconds = 10;

// The starting process: waits at most `seconds` for the report on `fd` (the read end) and
// returns its exit status: 0 when the agent runs, 1 when it failed, ended without a word or
// said nothing in time. A failure is printed to standard error as "PROG: REASON".
int wait_for_start(int fd, const char* prog, int seconds);

// The agent: the write end of the pipe, kept until the one report goes out.
void set_start_pipe(int fd);
// The foreground: a failure is said on standard error instead, as "PROG: REASON".
void set_stderr_prog(const char* prog);
// Each writes at most once per process (the first report wins) and closes the pipe.
void report_started();
void report_start_failed(const std::string& why);
bool start_reported();
bool start_succeeded();

// The two messages as they travel through the pipe, and their reading; for tests.
std::string start_message(bool ok, const std::string& why);
// 0 running, 1 failed (why set), -1 incomplete.
int read_start_message(const std::string& bytes, std::string& why);

}  // namespace service
