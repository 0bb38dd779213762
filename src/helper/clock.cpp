#include "helper/clock.h"

#include <atomic>

namespace {
class SystemClock : public Clock {
 public:
  std::time_t now() const override { return std::time(nullptr); }
  MonoTime mono() const override { return std::chrono::steady_clock::now(); }
};
const SystemClock system_clock;
std::atomic<const Clock*> active_clock{&system_clock};
}  // namespace

std::time_t clock_now() { return active_clock.load(std::memory_order_acquire)->now(); }

MonoTime mono_now() { return active_clock.load(std::memory_order_acquire)->mono(); }

// The system's monotonic clock starts near 0 at boot (and may in a fresh time namespace):
// one second is added so that no reading is ever 0.
int64_t mono_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(mono_now().time_since_epoch()).count() + 1000;
}

int64_t mono_seconds() { return mono_ms() / 1000; }

const Clock* set_clock(const Clock* clock) {
  const Clock* previous = active_clock.exchange(clock ? clock : &system_clock, std::memory_order_acq_rel);
  return previous == &system_clock ? nullptr : previous;
}
