// The worker-thread shape: stop() ends a loop wherever it sleeps (in pause() without a
// time-out, or in a wait only its wake_step() ends), and is safe before a start and twice.
#include "helper/loop_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Sleeps in pause() without a time-out and counts its steps.
class PausingLoop : public LoopThread {
 public:
  PausingLoop() : LoopThread("test-pausing") {}
  ~PausingLoop() override { stop(); }
  std::atomic<int> steps{0};

 protected:
  bool step() override {
    ++steps;
    pause(kForever);
    return true;
  }
};

// Sleeps on a condition of its own, as a poll on a wake-up descriptor would; only
// wake_step() ends that sleep.
class OwnWaitLoop : public LoopThread {
 public:
  OwnWaitLoop() : LoopThread("test-ownwait") {}
  ~OwnWaitLoop() override { stop(); }
  std::atomic<bool> entered{false};

 protected:
  bool step() override {
    std::unique_lock<std::mutex> hold(lock_);
    entered = true;
    cv_.wait(hold, [this] { return woken_; });
    woken_ = false;
    return true;
  }
  void wake_step() override {
    std::lock_guard<std::mutex> hold(lock_);
    woken_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  bool woken_ = false;
};

// Ends itself after its first step.
class OneStepLoop : public LoopThread {
 public:
  OneStepLoop() : LoopThread("test-onestep") {}
  ~OneStepLoop() override { stop(); }
  std::atomic<int> steps{0};

 protected:
  bool step() override { return ++steps, false; }
};

template <typename Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 500 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return pred();
}

TEST(LoopThread, StopEndsALoopSleepingInPauseWithoutATimeOut) {
  PausingLoop loop;
  ASSERT_EQ(LoopThread::Start::Running, loop.start());
  ASSERT_TRUE(eventually([&] { return loop.steps.load() == 1; }));
  loop.poke();  // a poke ends the pause: one more step
  ASSERT_TRUE(eventually([&] { return loop.steps.load() == 2; }));
  loop.stop();
  EXPECT_FALSE(loop.IsRunning());
  EXPECT_EQ(2, loop.steps.load());
  loop.stop();  // twice is harmless
}

TEST(LoopThread, StopWakesAStepThatSleepsOutsidePause) {
  OwnWaitLoop loop;
  ASSERT_EQ(LoopThread::Start::Running, loop.start());
  ASSERT_TRUE(eventually([&] { return loop.entered.load(); }));
  loop.stop();  // would hang for good if the wake-up came before the request was visible
  EXPECT_FALSE(loop.IsRunning());
}

TEST(LoopThread, ALoopThatEndedByItselfIsStillJoinedAndOneNeverStartedIsSafe) {
  OneStepLoop ended;
  ASSERT_EQ(LoopThread::Start::Running, ended.start());
  ASSERT_TRUE(eventually([&] { return ended.steps.load() == 1; }));
  ended.stop();
  EXPECT_EQ(1, ended.steps.load());

  OneStepLoop never;
  never.stop();
  EXPECT_EQ(0, never.steps.load());
}

}  // namespace
