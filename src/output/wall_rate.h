// How many event messages the logged-in users get: at most kPerWindow in each window of
// kWindowSeconds; the rest are counted and told as one summary once the window is over.
// Pure logic on the main thread; the time comes from the caller (the clock seam).
#pragma once

#include <ctime>

class WallRate {
 public:
  static constexpr unsigned kPerWindow = 5;
  static constexpr std::time_t kWindowSeconds = 60;

  // An event message at `now`: true when it may go out, false when it is held back.
  bool admit(std::time_t now);
  // The number of messages held back in windows that are over (and not yet taken), or 0.
  unsigned take_held_back(std::time_t now);

 private:
  void roll(std::time_t now);

  bool started_ = false;
  std::time_t window_start_ = 0;
  unsigned sent_ = 0;
  unsigned held_ = 0;      // in the current window
  unsigned finished_ = 0;  // held in windows that are over
};
