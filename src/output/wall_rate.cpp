#include "output/wall_rate.h"

void WallRate::roll(std::time_t now) {
  // A clock set back starts a new window too, so nothing is held for longer than one.
  if (started_ && now >= window_start_ && now - window_start_ < kWindowSeconds) return;
  finished_ += held_;
  held_ = 0;
  sent_ = 0;
  window_start_ = now;
  started_ = true;
}

bool WallRate::admit(std::time_t now) {
  roll(now);
  if (sent_ < kPerWindow) {
    ++sent_;
    return true;
  }
  ++held_;
  return false;
}

unsigned WallRate::take_held_back(std::time_t now) {
  if (started_) roll(now);
  const unsigned n = finished_;
  finished_ = 0;
  return n;
}
