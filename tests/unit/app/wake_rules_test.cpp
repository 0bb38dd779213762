// When the main loop and the sender thread are woken: merged wake-up requests, jobs that
// wake the main loop, and the sender's sleep after a pass.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "job_queue.h"
#include "sender/send_thread.h"
#include "wake_gate.h"

namespace {

TEST(WakeGate, RequestsBeforeTheHandlingStartsAreMergedAndLaterOnesScheduleAgain) {
  int scheduled = 0;
  WakeGate gate([&scheduled] { ++scheduled; });

  gate.request();
  gate.request();
  gate.request();
  EXPECT_EQ(scheduled, 1);

  gate.opened();  // the handling starts: what arrives now needs a handling of its own
  EXPECT_EQ(scheduled, 1);
  gate.request();
  EXPECT_EQ(scheduled, 2);
  gate.request();
  EXPECT_EQ(scheduled, 2);

  gate.opened();
  gate.opened();  // a handling that found nothing pending changes nothing
  EXPECT_EQ(scheduled, 2);
  gate.request();
  EXPECT_EQ(scheduled, 3);
}

TEST(WakeGate, ManyThreadsRequestingScheduleOnceUntilTheHandlingStarts) {
  std::atomic<int> scheduled{0};
  WakeGate gate([&scheduled] { ++scheduled; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&gate] {
      for (int i = 0; i < 1000; ++i) gate.request();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(scheduled.load(), 1);
}

TEST(JobQueue, PostingWakesTheMainLoopWithTheJobAlreadyQueued) {
  std::vector<std::size_t> queuedAtWake;
  JobQueue* self = nullptr;
  JobQueue q([&] { queuedAtWake.push_back(self->size()); });
  self = &q;
  q.post([] {});
  q.post([] {});
  EXPECT_EQ(queuedAtWake, (std::vector<std::size_t>{1, 2}));

  wxMutex tree;
  EXPECT_TRUE(q.run(tree));
  EXPECT_EQ(queuedAtWake.size(), 2u);  // running jobs wakes nobody
}

TEST(SendThreadPause, TheSleepAfterAPassFollowsWhatThePassLeftToDo) {
  const std::time_t now = 1700000000;
  struct Case {
    const char* what;
    Sender::NextPass next;
    int pauseMs;
  };
  const std::vector<Case> cases = {
      {"a card waits for resolution or is silent", {true, now + 14}, SendThread::kPassPauseMs},
      {"no card is queried at all", {false, 0}, SendThread::kUntilPoked},
      {"the next query is due in 14 s", {false, now + 14}, 14000},
      {"the next query is due in 5 s", {false, now + 5}, 5000},
      {"the next query is due in 1 s", {false, now + 1}, 1000},
      {"a query is due already (the clock moved)", {false, now}, SendThread::kPassPauseMs},
      {"a query was due long ago", {false, now - 100}, SendThread::kPassPauseMs},
      {"the clock stepped back a day", {false, now + 86400}, Sender::kQueryPeriod * 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SendThread::pauseAfterPass(c.next, now), c.pauseMs);
  }
}

}  // namespace
