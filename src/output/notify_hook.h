// Runs the NotifyCmd hook for each event: one program, started without a shell (the
// setting is split into arguments by split_command), as a child of its own (child_spawn.h)
// with the event in NOX_* variables. A worker thread starts and reaps the hooks, so no
// caller ever waits: at most kMaxRunning run at once, up to kQueueLimit more wait their
// turn and further ones are dropped with a log line; an exit status other than 0 is logged.
// Each runs in a process group of its own, which is killed at its time limit, counted from
// its start, and at the stop: a hook that has ended may have left something running there.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "output/notify_event.h"

// Splits a NotifyCmd text into arguments: blanks and tabs separate them; a double-quoted
// part keeps its blanks, and inside it \" is a quote and \\ a backslash. Nothing else is
// special (no variables, no globbing, no redirection). False, with the reason in `error`,
// for an unclosed quote; an empty or blank text gives no arguments.
bool split_command(const std::string& text, std::vector<std::string>& args, std::string& error);

class NotifyHook : public NotifySink {
 public:
  using Clock = std::chrono::steady_clock;
  // Where the hook's log lines go (the event log, or a test's recorder). Called on the
  // worker thread.
  using Reporter = std::function<void(const std::string& line)>;

  static constexpr std::size_t kMaxRunning = 4;
  static constexpr std::size_t kQueueLimit = 16;
  static constexpr std::chrono::milliseconds kRunLimit{30000};
  static constexpr std::chrono::milliseconds kStopLimit{2000};  // for hooks still running at stop

  explicit NotifyHook(Reporter reporter, std::chrono::milliseconds run_limit = kRunLimit);
  ~NotifyHook() override;  // stops
  NotifyHook(const NotifyHook&) = delete;
  NotifyHook& operator=(const NotifyHook&) = delete;

  void start();
  // Takes no more events; what is queued still starts and what runs may go on for
  // kStopLimit, then they are killed and the rest is dropped. Safe twice.
  void stop();

  // The NotifyCmd setting: empty for no hook. A text that cannot be split is logged once
  // here and runs nothing. Any thread.
  void set_command(const std::string& text);

  // Any thread, never waits. Nothing happens without a command or before start.
  void notify(const NotifyEvent& event) override;

  // Tests: waits until nothing runs and nothing waits, at most `limit`; true when idle.
  bool wait_idle(std::chrono::milliseconds limit);

 private:
  struct Job {
    std::vector<std::string> argv;
    std::vector<std::string> env;  // the whole environment, "NAME=value"
    std::string event;
  };
  struct Running {
    pid_t pid;
    Clock::time_point deadline;
    std::string program;
    std::string event;
  };
  // A hook that has ended, kept unreaped (its pid names its group) until its time limit,
  // when whatever it left running in its group is killed.
  struct Left {
    pid_t pid;
    Clock::time_point deadline;
  };
  static constexpr std::size_t kMaxLeft = 64;
  void loop();
  void launch(Job job);                  // worker thread, lock not held
  bool reap(Running& child, bool kill);  // true when it has ended

  Reporter report_;
  const std::chrono::milliseconds run_limit_;
  mutable std::mutex lock_;  // guards everything below
  std::condition_variable wake_;
  std::vector<std::string> argv_;  // the split command; empty for none
  std::deque<Job> queue_;
  std::vector<Running> running_;
  std::vector<Left> left_;
  std::size_t launching_ = 0;  // taken from the queue, not yet in running_
  unsigned long dropped_ = 0;  // in the current run of drops
  bool started_ = false;
  bool stopping_ = false;
  Clock::time_point stop_deadline_{};
  std::thread thread_;
};
