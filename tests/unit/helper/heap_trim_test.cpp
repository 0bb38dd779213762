/*
 * Checks HeapTrim on a fake clock installed through ScopedClock. after_work() trims on its first
 * call, then again only once 10 seconds have passed since the last trim. trim_now() always trims
 * and restarts the interval. A clock set back restarts the count instead of blocking trimming.
 */
#include "helper/heap_trim.h"

#include <gtest/gtest.h>

#include "helper/clock.h"

namespace {

struct HeapTrimTest : ::testing::Test {
  FakeClock clock{1000};
  // Members are built in order, so the fake clock is installed before trim is constructed and
  // stays installed until after trim is destroyed.
  ScopedClock scoped{&clock};
  int trims = 0;
  HeapTrim trim{10, [this] { ++trims; }};
};

TEST_F(HeapTrimTest, FirstWorkTrimsThenAtMostOncePerInterval) {
  trim.after_work();
  EXPECT_EQ(trims, 1);
  // Reaching 1009 is not enough; at 1010 exactly 10 seconds have passed and the next call trims.
  clock.advance(9);
  trim.after_work();
  trim.after_work();
  EXPECT_EQ(trims, 1) << "work within the interval trims nothing more";
  clock.advance(1);
  trim.after_work();
  EXPECT_EQ(trims, 2) << "the interval has passed";
  trim.after_work();
  EXPECT_EQ(trims, 2);
}

TEST_F(HeapTrimTest, TrimNowAlwaysTrimsAndRestartsTheInterval) {
  trim.trim_now();
  trim.trim_now();
  EXPECT_EQ(trims, 2);
  clock.advance(5);
  trim.after_work();
  EXPECT_EQ(trims, 2) << "a start or reload trim counts as the last trim";
  clock.advance(5);
  trim.after_work();
  EXPECT_EQ(trims, 3);
}

TEST_F(HeapTrimTest, ClockSetBackDoesNotStopTrimming) {
  trim.after_work();
  clock.set(500);  // the system time was set back
  trim.after_work();
  EXPECT_EQ(trims, 2);
  trim.after_work();
  EXPECT_EQ(trims, 2) << "the interval counts again from the new time";
}

}  // namespace
