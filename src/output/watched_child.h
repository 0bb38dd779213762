// A child (child_spawn.h) whose end its owner must hear of without polling, such as the
// shutdown script: a thread of its own waits for the leader's end and reports it. The
// process group the child leads is killed at its time limit, counted from its start (what
// the leader left running there too, once it has ended), when the owner asks, and at the
// latest when this object goes (the agent's stop).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "output/child_spawn.h"

class WatchedChild {
 public:
  // Called on the watching thread once the leader has ended, unless this object is being
  // destroyed by then (its owner asks ended() instead).
  using OnEnd = std::function<void(const ChildEnd& end)>;

  // Null, with the reason (an errno value) in *error, when the child cannot run.
  static std::unique_ptr<WatchedChild> start(const ChildSpec& spec, std::chrono::milliseconds limit, OnEnd on_end,
                                             int* error);
  // close()s.
  ~WatchedChild();
  WatchedChild(const WatchedChild&) = delete;
  WatchedChild& operator=(const WatchedChild&) = delete;

  pid_t pid() const { return pid_; }
  // Kills the whole group now (any thread).
  void kill_group();
  // Kills the group, reaps the leader and ends the watching thread; on_end is not called
  // from here on. Safe twice.
  void close();
  // Whether the leader has ended, and how.
  bool ended(ChildEnd* end) const;
  // The leader is reaped and its group was killed: nothing of it is left.
  bool over() const;

 private:
  WatchedChild(pid_t pid, std::chrono::steady_clock::time_point deadline, OnEnd on_end);
  void watch();
  bool wait_for_leader(std::chrono::steady_clock::time_point until);

  const pid_t pid_;
  const std::chrono::steady_clock::time_point deadline_;
  OnEnd on_end_;
  std::atomic<bool> closing_{false};
  mutable std::mutex lock_;  // guards the three below
  std::condition_variable wake_;
  bool ended_ = false;
  ChildEnd end_;
  bool reaped_ = false;  // from here on the pid is no longer ours to signal
  std::thread thread_;
};
