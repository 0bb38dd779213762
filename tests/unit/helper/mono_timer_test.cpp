// The monotonic main-loop timer inside a real, bounded event loop. The periods are a few
// milliseconds: these cases check what fires and when it stops, not the length of a wait.
#include "helper/mono_timer.h"

#include <wx/evtloop.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace {

using std::chrono::milliseconds;

// Runs the event loop until `done` holds (looked at every 5 ms) or 2 s passed; false when
// it gave up.
bool run_until(const std::function<bool()>& done) {
  wxConsoleEventLoop loop;
  bool gave_up = false;
  MonoTimer poll([&] {
    if (done()) loop.ScheduleExit();
  });
  MonoTimer limit([&] {
    gave_up = true;
    loop.ScheduleExit();
  });
  poll.start(milliseconds(5));
  limit.start_once(milliseconds(2000));
  loop.Run();
  return !gave_up;
}

TEST(MonoTimer, OneShotFiresOnceAndIsNoLongerRunning) {
  int fired = 0;
  MonoTimer t([&] { ++fired; });
  EXPECT_FALSE(t.running());
  t.start_once(milliseconds(10));
  EXPECT_TRUE(t.running());
  int polls = 0;
  // Well past the expiry: a one-shot timer must not fire again.
  ASSERT_TRUE(run_until([&] { return fired > 0 && ++polls > 10; }));
  EXPECT_EQ(1, fired);
  EXPECT_FALSE(t.running());
}

TEST(MonoTimer, RepeatsUntilStoppedFromItsOwnHandler) {
  int fired = 0;
  MonoTimer* self = nullptr;
  MonoTimer t([&] {
    if (++fired == 3) self->stop();
  });
  self = &t;
  t.start(milliseconds(5));
  ASSERT_TRUE(run_until([&] { return fired >= 3; }));
  int polls = 0;
  ASSERT_TRUE(run_until([&] { return ++polls > 8; }));
  EXPECT_EQ(3, fired) << "a stopped timer fires no more";
  EXPECT_FALSE(t.running());
}

TEST(MonoTimer, StoppedOrRestartedBeforeItsExpiryDoesNotFireEarly) {
  int early = 0, late = 0;
  MonoTimer stopped([&] { ++early; });
  MonoTimer restarted([&] { ++late; });
  stopped.start_once(milliseconds(5));
  stopped.stop();
  restarted.start_once(milliseconds(5));
  restarted.start_once(milliseconds(60));  // the later expiry replaces the first
  const auto begun = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_until([&] { return late > 0; }));
  EXPECT_GE(std::chrono::steady_clock::now() - begun, milliseconds(60));
  EXPECT_EQ(0, early);
  EXPECT_EQ(1, late);
}

TEST(MonoTimer, AOneShotHandlerMayStartItsTimerAgain) {
  int fired = 0;
  MonoTimer* self = nullptr;
  MonoTimer t([&] {
    if (++fired < 3) self->start_once(milliseconds(5));
  });
  self = &t;
  t.start_once(milliseconds(5));
  ASSERT_TRUE(run_until([&] { return fired >= 3; }));
  int polls = 0;
  ASSERT_TRUE(run_until([&] { return ++polls > 8; }));
  EXPECT_EQ(3, fired);
  EXPECT_FALSE(t.running());
}

}  // namespace
