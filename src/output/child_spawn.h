// How the agent starts every program it runs: the shutdown script, the NotifyCmd hook, wall,
// the power-off and hibernate commands. Whatever the agent holds, the child starts clean:
//
// - descriptors 0 to 2 only: standard input is the null device, standard output and error
//   the null device or a pipe the caller gives; every other descriptor is closed (they are
//   all close-on-exec as well), so no child holds a socket, the pid file or a pipe of ours;
// - umask 022 (the agent's own is 0 and it gives every file its mode);
// - default signal handling and nothing blocked, whatever the agent's threads have set;
// - a process group of its own, so a time limit or the agent's stop can kill whatever it
//   started (what starts a new session escapes it: the service manager's cgroup covers that);
// - the environment the caller built, usually with child_environment().
//
// A leader that has ended is learnt of without reaping it (child_ended), so its pid, which
// names its group, cannot be taken by another process while what it left running in the
// group may still have to be killed; reap_child then lets it go.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

struct ChildSpec {
  std::vector<std::string> argv;  // argv[0] names the program; at least one entry
  std::vector<std::string> env;   // the whole environment, "NAME=value"
  // A program name without a slash is looked up on PATH, as a shell would; otherwise it
  // is taken as a path (relative to the working directory).
  bool search_path = false;
  // Descriptor that becomes the child's standard output and error; -1 for the null device.
  int output_fd = -1;
};

// The agent's own environment without anything of the agent's to pass on (every NOX_*
// variable, and the service manager's NOTIFY_SOCKET, WATCHDOG_*, LISTEN_* and
// JOURNAL_STREAM, which speak for the agent's process only), then `added` in order.
// Values are bytes: UTF-8 stays UTF-8 whatever the locale.
std::vector<std::string> child_environment(const std::vector<std::string>& added);

// Starts the child. Returns its pid, which is also its process group, or -1 with the reason
// (an errno value, e.g. ENOENT, EACCES) in *error when it cannot run: that includes a program
// that was found but could not be executed. Any thread; waits only for the exec.
pid_t spawn_child(const ChildSpec& spec, int* error);

// How a child ended.
struct ChildEnd {
  bool exited = false;  // and `code` is its exit status
  int code = 0;
  int signal = 0;  // the signal that ended it, when it did not exit
};

// Whether the leader has ended, and how; it stays unreaped. With `wait`, blocks until it
// has. A pid that is no longer a child of ours counts as ended, with `end` left as it was.
bool child_ended(pid_t leader, ChildEnd* end, bool wait = false);
// Signals the whole group a child leads. Only while the leader is not yet reaped.
void signal_child_group(pid_t leader, int signal = SIGKILL);
// Kills the group first when asked, then reaps the leader (waiting for it to end).
void reap_child(pid_t leader, bool kill_group);

// Runs a child to its end or the deadline, on the calling thread (a worker's, never the main
// one). At the deadline the whole group is killed; with kill_leftovers, whatever the child
// left running in its group is killed when it ends as well.
struct ChildRun {
  bool started = false;
  int error = 0;           // why it did not start
  bool timed_out = false;  // killed at the deadline
  ChildEnd end;
  bool succeeded() const { return started && !timed_out && end.exited && end.code == 0; }
};
ChildRun run_child_until(const ChildSpec& spec, std::chrono::steady_clock::time_point deadline,
                         bool kill_leftovers = true);
