// Wake-ups of the main loop requested from any thread, merged: however many requests come
// in before the main thread starts handling, one handling is scheduled; a request made
// once the handling has started schedules the next one, so nothing is left waiting.
#pragma once

#include <atomic>
#include <functional>
#include <utility>

class WakeGate {
 public:
  // schedule queues one call of the handling on the main thread; any thread calls it.
  explicit WakeGate(std::function<void()> schedule) : schedule_(std::move(schedule)) {}

  // Any thread.
  void request() {
    if (!pending_.exchange(true)) schedule_();
  }
  // Main thread, first thing in the handling.
  void opened() { pending_.store(false); }

 private:
  std::atomic<bool> pending_{false};  // a handling is scheduled and has not started yet
  std::function<void()> schedule_;
};
