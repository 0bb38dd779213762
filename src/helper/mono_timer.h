// A main-loop timer on the monotonic clock.
//
// The framework's own timers (wxTimer) measure their periods on the wall clock here: set the
// date back an hour and every one of them waits an hour more; set it forward and they all
// fire at once. This timer is a timerfd on CLOCK_MONOTONIC that the framework's event loop
// watches like any other descriptor, so its handler runs on the main thread, from the event
// loop, exactly as a wxTimer's would, and an unarmed timer costs no wake-up at all.
//
// Main thread only. Where timerfd is missing (not Linux, or no descriptor left) it falls back
// to a wxTimer.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

class MonoTimer {
 public:
  using Handler = std::function<void()>;

  explicit MonoTimer(Handler handler);
  ~MonoTimer();
  MonoTimer(const MonoTimer&) = delete;
  MonoTimer& operator=(const MonoTimer&) = delete;

  // Fires every `period` until stopped (a main loop held up for several periods fires once
  // when it gets back, not once per period missed). Restarts a running timer.
  void start(std::chrono::milliseconds period);
  // Fires once, `delay` from now. Restarts a running timer.
  void start_once(std::chrono::milliseconds delay);
  void stop();
  bool running() const { return running_; }

 private:
  class Source;
  class Fallback;
  void arm(std::chrono::milliseconds first, std::chrono::milliseconds period);
  void fire();

  Handler handler_;
  bool running_ = false;
  bool repeating_ = false;
  int fd_ = -1;
  std::unique_ptr<Source> source_;      // the event loop's watch of fd_
  std::unique_ptr<Fallback> fallback_;  // only without a timerfd
};
