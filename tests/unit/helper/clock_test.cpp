#include "helper/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <thread>

namespace {

TEST(Clock, SystemClockByDefault) {
  const std::time_t before = std::time(nullptr);
  const std::time_t now = clock_now();
  const std::time_t after = std::time(nullptr);
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

TEST(FakeClock, MovesOnlyWhenTold) {
  FakeClock fake(1000);
  EXPECT_EQ(1000, fake.now());
  fake.advance(5);
  EXPECT_EQ(1005, fake.now());
  fake.set(42);
  EXPECT_EQ(42, fake.now());
  EXPECT_EQ(1700000000, FakeClock().now());
}

// What passes and what is only a change of the date, seen through the seam.
TEST(FakeClock, TimePassingMovesBothClocksADateStepOnlyTheWallClock) {
  FakeClock fake(100000);
  ScopedClock scope(&fake);
  const int64_t m0 = mono_ms();
  struct Step {
    const char* what;
    std::function<void()> act;
    std::time_t wall;   // expected wall clock after the step
    int64_t mono_gain;  // expected monotonic ms since the start
  };
  const Step steps[] = {
      {"5 s pass", [&] { fake.advance(5); }, 100005, 5000},
      {"the date is set back an hour", [&] { fake.step_wall(-3600); }, 100005 - 3600, 5000},
      {"1.5 s pass", [&] { fake.advance_ms(1500); }, 100005 - 3600 + 1, 6500},
      {"a negative advance is a step", [&] { fake.advance(-10); }, 100005 - 3600 + 1 - 10, 6500},
      {"the date is set", [&] { fake.set(7); }, 7, 6500},
      {"0.5 s pass", [&] { fake.advance_ms(500); }, 7, 7000},
      {"0.5 s more: the wall clock crosses a second", [&] { fake.advance_ms(500); }, 8, 7500},
      {"the date is set forward an hour", [&] { fake.step_wall(3600); }, 3608, 7500},
  };
  for (const auto& s : steps) {
    s.act();
    EXPECT_EQ(s.wall, clock_now()) << s.what;
    EXPECT_EQ(s.mono_gain, mono_ms() - m0) << s.what;
    EXPECT_EQ(mono_ms() / 1000, mono_seconds()) << s.what;
  }
}

TEST(Clock, SystemMonotonicReadingsNeverGoBackAndAreNeverZero) {
  int64_t last = mono_ms();
  EXPECT_GT(last, 0);
  EXPECT_GT(mono_seconds(), 0);
  for (int i = 0; i < 1000; ++i) {
    const int64_t m = mono_ms();
    EXPECT_GE(m, last);
    last = m;
  }
}

TEST(ScopedClock, InstallsForItsLifetimeThenRestores) {
  FakeClock fake(5000);
  {
    ScopedClock scope(&fake);
    EXPECT_EQ(5000, clock_now());
    fake.advance(3);
    EXPECT_EQ(5003, clock_now());
  }
  const std::time_t sys = std::time(nullptr);
  EXPECT_GE(clock_now(), sys);
}

// A helper that installs its own clock inside a test's clock must hand the test's back.
TEST(ScopedClock, NestedScopesUnwindToTheOuterClock) {
  FakeClock outer(100), inner(900);
  {
    ScopedClock a(&outer);
    {
      ScopedClock b(&inner);
      EXPECT_EQ(900, clock_now());
    }
    EXPECT_EQ(100, clock_now());
  }
  EXPECT_GE(clock_now(), 1600000000);  // the system clock again
}

TEST(SetClock, ReturnsTheClockItReplaced) {
  FakeClock a(1), b(2);
  EXPECT_EQ(nullptr, set_clock(&a));  // the system clock reads as null
  EXPECT_EQ(&a, set_clock(&b));
  EXPECT_EQ(2, clock_now());
  EXPECT_EQ(&b, set_clock(nullptr));
  EXPECT_EQ(nullptr, set_clock(nullptr));
  EXPECT_GE(clock_now(), 1600000000);
}

// Worker threads read the fake while the test thread moves it; every read must be a value
// the test actually set (run under the thread sanitizer to see races).
TEST(FakeClock, ReadsWhileAdvancingSeeOnlyValuesThatWereSet) {
  FakeClock fake(0);
  ScopedClock scope(&fake);
  std::atomic<bool> stop{false};
  std::atomic<long> bad{0};
  std::thread reader([&] {
    std::time_t last = 0;
    while (!stop) {
      const std::time_t t = clock_now();
      if (t < last || t > 10000) ++bad;
      last = t;
    }
  });
  for (int i = 0; i < 10000; ++i) fake.advance(1);
  stop = true;
  reader.join();
  EXPECT_EQ(0, bad.load());
  EXPECT_EQ(10000, clock_now());
}

}  // namespace
