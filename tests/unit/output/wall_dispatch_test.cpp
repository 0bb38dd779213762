// The way to the logged-in users while the agent runs: the rate of event messages, the wall
// thread with its bounded queue, and the announcements that are never held back. The runner
// is a recorder: nothing here starts a command.
#include "output/wall_dispatch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"

namespace {

TEST(WallRateRule, AFewAMinuteThenCountedAndToldWhenTheMinuteIsOver) {
  WallRate rate;
  const std::time_t t = 1000;
  for (unsigned i = 0; i < WallRate::kPerWindow; ++i) EXPECT_TRUE(rate.admit(t + i)) << i;
  EXPECT_FALSE(rate.admit(t + 10));
  EXPECT_FALSE(rate.admit(t + 59));
  EXPECT_EQ(0u, rate.take_held_back(t + 59));  // the window is not over yet
  EXPECT_EQ(2u, rate.take_held_back(t + 60));
  EXPECT_EQ(0u, rate.take_held_back(t + 61));  // told once

  // A new window has room again; what it holds back is told after it.
  for (unsigned i = 0; i < WallRate::kPerWindow; ++i) EXPECT_TRUE(rate.admit(t + 61));
  EXPECT_FALSE(rate.admit(t + 62));
  EXPECT_TRUE(rate.admit(t + 200));  // the next message opens a new window...
  EXPECT_EQ(1u, rate.take_held_back(t + 200));  // ...and the old one's count is kept
  // A clock set back opens a new window rather than holding messages for longer.
  for (unsigned i = 1; i < WallRate::kPerWindow; ++i) rate.admit(t + 200);
  EXPECT_FALSE(rate.admit(t + 200));
  EXPECT_TRUE(rate.admit(t));
  EXPECT_EQ(1u, rate.take_held_back(t));
}

// Records what the worker broadcasts; can hold the worker inside a broadcast.
class Recorder {
 public:
  WallWorker::Runner runner() {
    return [this](const std::string& text, WallWorker::Deadline) {
      std::unique_lock<std::mutex> hold(lock_);
      ++started_;
      changed_.notify_all();
      changed_.wait(hold, [this] { return !holding_; });
      sent_.push_back(text);
    };
  }
  void hold() {
    std::lock_guard<std::mutex> g(lock_);
    holding_ = true;
  }
  void release() {
    std::lock_guard<std::mutex> g(lock_);
    holding_ = false;
    changed_.notify_all();
  }
  void wait_started(int n) {
    std::unique_lock<std::mutex> g(lock_);
    changed_.wait(g, [&] { return started_ >= n; });
  }
  std::vector<std::string> sent() {
    std::lock_guard<std::mutex> g(lock_);
    return sent_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool holding_ = false;
  int started_ = 0;
  std::vector<std::string> sent_;
};

TEST(WallWorkerQueue, InOrderBoundedForEventsNeverForAnnouncements) {
  Recorder rec;
  WallWorker worker(rec.runner());
  EXPECT_FALSE(worker.post("before start", true));
  worker.start();
  rec.hold();
  ASSERT_TRUE(worker.post("first", false));
  rec.wait_started(1);  // the worker is inside the first broadcast, the queue is empty
  for (std::size_t i = 0; i < WallWorker::kQueueLimit; ++i)
    EXPECT_TRUE(worker.post("event " + std::to_string(i), false)) << i;
  EXPECT_FALSE(worker.post("one event too many", false));
  EXPECT_TRUE(worker.post("announcement", true));
  EXPECT_EQ(WallWorker::kQueueLimit + 1, worker.pending());
  rec.release();
  worker.stop();  // sends what is left

  std::vector<std::string> want{"first"};
  for (std::size_t i = 0; i < WallWorker::kQueueLimit; ++i) want.push_back("event " + std::to_string(i));
  want.push_back("announcement");
  EXPECT_EQ(want, rec.sent());
  EXPECT_FALSE(worker.post("after stop", true));
  worker.stop();  // twice is harmless
}

TEST(WallWorkerQueue, PostingNeverWaitsForABroadcast) {
  Recorder rec;
  WallWorker worker(rec.runner());
  worker.start();
  rec.hold();
  ASSERT_TRUE(worker.post("slow", false));
  rec.wait_started(1);
  // The worker is stuck in a broadcast; posting from here still returns at once.
  EXPECT_TRUE(worker.post("next", true));
  rec.release();
  worker.stop();
  EXPECT_EQ((std::vector<std::string>{"slow", "next"}), rec.sent());
}

TEST(WallDispatchRules, EventsAreRateLimitedAnnouncementsAreNotAndTheSummaryFollows) {
  ScopedCapture capture;
  Recorder rec;
  WallDispatch dispatch(rec.runner());
  dispatch.start();
  const std::time_t t = 5000;
  std::vector<std::string> want;
  for (int i = 0; i < 8; ++i) {
    dispatch.post_event("event " + std::to_string(i), t);
    if (i < static_cast<int>(WallRate::kPerWindow)) want.push_back("event " + std::to_string(i));
    if (i == 6) {
      dispatch.post_announcement("delay announcement");
      want.push_back("delay announcement");
    }
  }
  dispatch.post_announcement("script announcement");
  want.push_back("script announcement");
  dispatch.tick(t + 30);  // the minute is not over
  EXPECT_TRUE(capture.take().empty());
  dispatch.tick(t + 60);
  want.push_back(compose_held_back(3));
  EXPECT_EQ((std::vector<std::string>{"Held back 3 messages to logged-in users in the last minute"}), capture.take());
  dispatch.tick(t + 120);  // nothing new held back: nothing said
  EXPECT_TRUE(capture.take().empty());
  dispatch.stop();
  EXPECT_EQ(want, rec.sent());
  EXPECT_EQ("Noxguard Message:\n3 more messages were held back in the last minute; see the event log\n",
            compose_held_back(3));
}

}  // namespace
