// The one place the agent reads "now", so tests can set the time instead of sleeping.
//
// Two readings, for two purposes:
// - the wall clock (clock_now): the date people read in log lines, reports and messages.
//   An operator, a time server or a resumed host may step it, backwards or forwards.
// - the monotonic clock (mono_now, mono_ms, mono_seconds): for every wait, cadence,
//   countdown and rate window. It only moves forward, at the pace time passes, so a step of
//   the date neither freezes nor shortens anything measured on it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>

using MonoTime = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall clock: seconds since the epoch.
  virtual std::time_t now() const = 0;
  // Monotonic clock.
  virtual MonoTime mono() const = 0;
};

// Seconds since the epoch from the active clock (the system clock unless a test set one).
std::time_t clock_now();
// The monotonic clock of the active clock.
MonoTime mono_now();
// The monotonic clock in whole milliseconds / seconds since its origin. Both are always
// above 0, so bookkeeping may use 0 for "never".
int64_t mono_ms();
int64_t mono_seconds();

// Installs a clock (nullptr restores the system clock) and returns the one it replaced.
// Tests install it before starting anything that reads the time.
const Clock* set_clock(const Clock* clock);

// A clock that only moves when told to. The test thread moves it while worker threads
// read it, so both readings are atomic.
class FakeClock : public Clock {
 public:
  // The monotonic reading starts well above 0, as the system's does on a running host.
  explicit FakeClock(std::time_t start = 1700000000) : wall_ms_(static_cast<int64_t>(start) * 1000) {}
  std::time_t now() const override { return static_cast<std::time_t>(wall_ms_.load() / 1000); }
  MonoTime mono() const override { return MonoTime(std::chrono::milliseconds(mono_ms_.load())); }

  // Time passes: both clocks move on. A negative amount is not time passing: it steps the
  // wall clock only.
  void advance(std::time_t seconds) { advance_ms(static_cast<int64_t>(seconds) * 1000); }
  void advance_ms(int64_t ms) {
    wall_ms_.fetch_add(ms);
    if (ms > 0) mono_ms_.fetch_add(ms);
  }
  // Someone sets the date: only the wall clock moves.
  void step_wall(std::time_t seconds) { wall_ms_.fetch_add(static_cast<int64_t>(seconds) * 1000); }
  void set(std::time_t t) { wall_ms_.store(static_cast<int64_t>(t) * 1000); }

 private:
  std::atomic<int64_t> wall_ms_;
  std::atomic<int64_t> mono_ms_{1000000};
};

// Installs a clock for the lifetime of the object, then puts back the one it replaced
// (so nested scopes unwind to the outer fake, not to the system clock).
class ScopedClock {
 public:
  explicit ScopedClock(const Clock* c) : previous_(set_clock(c)) {}
  ~ScopedClock() { set_clock(previous_); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  const Clock* previous_;
};
