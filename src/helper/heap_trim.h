// Gives heap the allocator holds but no longer uses back to the system.
//
// A start, a reload or a flood allocates and frees in a burst; what stays in use is scattered
// among the freed chunks, so the heap cannot shrink from its top alone and the agent keeps
// the burst's peak resident for good. Trimming walks the free chunks and releases their
// pages. It runs from wake-ups the main loop has anyway, at most once per interval, so an
// idle agent is never woken for it.
#pragma once

#include <ctime>
#include <functional>

class HeapTrim {
 public:
  using Trim = std::function<void()>;

  // `trim` releases the free pages (the C library's malloc_trim unless a test gives another).
  explicit HeapTrim(std::time_t interval_seconds = kIntervalSeconds, Trim trim = nullptr);

  // After a burst that is known to be over (a start, a reload): trims now.
  void trim_now();
  // After ordinary work: trims when the interval has passed since the last trim, by the
  // clock seam's time (a clock set back counts as passed, so trimming never stops).
  void after_work();

  static constexpr std::time_t kIntervalSeconds = 10;

 private:
  std::time_t interval_;
  Trim trim_;
  std::time_t last_ = 0;
  bool trimmed_ = false;
};
