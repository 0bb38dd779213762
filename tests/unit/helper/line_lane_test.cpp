// The writer thread behind each slow output: nobody who posts waits, order is kept, what
// does not fit is counted and told in its place, and a stuck writer is left behind at the stop.
#include "helper/line_lane.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the writer got; it blocks while the gate is closed. Shared, so that a writer left
// behind by a stop still has it.
struct Sink {
  std::mutex m;
  std::condition_variable cv;
  bool open = true;
  bool in_writer = false;
  std::vector<std::string> lines;

  void write(const LaneLine& l) {
    std::unique_lock<std::mutex> g(m);
    in_writer = true;
    cv.notify_all();
    cv.wait(g, [this] { return open; });
    in_writer = false;
    lines.push_back(l.text);
  }
  void close_gate() {
    std::lock_guard<std::mutex> g(m);
    open = false;
  }
  void open_gate() {
    std::lock_guard<std::mutex> g(m);
    open = true;
    cv.notify_all();
  }
  // Waits until the writer is blocked on the closed gate.
  bool writer_blocked() {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, 5s, [this] { return in_writer; });
  }
  std::vector<std::string> taken() {
    std::lock_guard<std::mutex> g(m);
    return lines;
  }
};

std::unique_ptr<LineLane> make_lane(const std::shared_ptr<Sink>& sink, LineLane::Limits limits = {4, 1000}) {
  auto lane = std::make_unique<LineLane>(
      "nox-test", [sink](const LaneLine& l) { sink->write(l); },
      [](unsigned long lost) { return LaneLine{"lost " + std::to_string(lost)}; }, limits);
  lane->start();
  return lane;
}

TEST(LineLane, WritesInOrderAndDrains) {
  auto sink = std::make_shared<Sink>();
  auto lane = make_lane(sink, {});
  std::vector<std::string> expected;
  for (int i = 0; i < 500; ++i) {
    expected.push_back("line " + std::to_string(i));
    ASSERT_TRUE(lane->post(LaneLine{expected.back()}));
  }
  ASSERT_TRUE(lane->drain(5s));
  EXPECT_EQ(sink->taken(), expected);
  EXPECT_EQ(lane->dropped(), 0u);
  EXPECT_EQ(lane->written(), 500u);
}

// The reader stops reading: posting still returns at once; what does not fit is dropped
// until the writer has caught up, and one note then stands where the lines are missing.
TEST(LineLane, AStuckWriterDropsAndCountsAndTellsInPlaceOnceItCatchesUp) {
  auto sink = std::make_shared<Sink>();
  auto lane = make_lane(sink);
  sink->close_gate();
  ASSERT_TRUE(lane->post(LaneLine{"a"}));
  ASSERT_TRUE(sink->writer_blocked());  // "a" is in the writer; four more fit in the queue
  const auto t0 = Clock::now();
  for (const char* t : {"b", "c", "d", "e"}) EXPECT_TRUE(lane->post(LaneLine{t})) << t;
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(lane->post(LaneLine{"dropped"}));
  EXPECT_LT(Clock::now() - t0, 1s) << "posting waited for the writer";
  EXPECT_EQ(lane->dropped(), 1000u);
  EXPECT_FALSE(lane->drain(50ms));
  sink->open_gate();
  ASSERT_TRUE(lane->drain(5s));
  EXPECT_TRUE(lane->post(LaneLine{"f"}));
  ASSERT_TRUE(lane->drain(5s));
  EXPECT_EQ(sink->taken(), (std::vector<std::string>{"a", "b", "c", "d", "e", "lost 1000", "f"}));
}

TEST(LineLane, ABytesLimitCountsToo) {
  auto sink = std::make_shared<Sink>();
  auto lane = make_lane(sink, {100, 10});
  sink->close_gate();
  ASSERT_TRUE(lane->post(LaneLine{"first"}));
  ASSERT_TRUE(sink->writer_blocked());
  EXPECT_TRUE(lane->post(LaneLine{"12345"}));
  EXPECT_TRUE(lane->post(LaneLine{"67890"}));
  EXPECT_FALSE(lane->post(LaneLine{"x"}));  // 11 bytes would wait
  sink->open_gate();
  ASSERT_TRUE(lane->drain(5s));
  EXPECT_EQ(sink->taken(), (std::vector<std::string>{"first", "12345", "67890", "lost 1"}));
}

// A line with a key takes the place of a waiting one with the same key: the newest status,
// at the place of the first, never a queue of them.
TEST(LineLane, KeyedLinesKeepOnlyTheNewestWaiting) {
  auto sink = std::make_shared<Sink>();
  auto lane = make_lane(sink, {});
  sink->close_gate();
  ASSERT_TRUE(lane->post(LaneLine{"READY=1"}));
  ASSERT_TRUE(sink->writer_blocked());
  for (int i = 1; i <= 50; ++i) ASSERT_TRUE(lane->post(LaneLine{"STATUS=" + std::to_string(i), 0, "STATUS="}));
  ASSERT_TRUE(lane->post(LaneLine{"STOPPING=1"}));
  ASSERT_TRUE(lane->post(LaneLine{"STATUS=51", 0, "STATUS="}));
  sink->open_gate();
  ASSERT_TRUE(lane->drain(5s));
  EXPECT_EQ(sink->taken(), (std::vector<std::string>{"READY=1", "STATUS=51", "STOPPING=1"}));
}

// At the stop a writer that still does not get rid of its line is left behind: the stop
// returns within its limit and nothing more is taken.
TEST(LineLane, StoppingLeavesAStuckWriterBehindWithinItsLimit) {
  auto sink = std::make_shared<Sink>();
  auto lane = make_lane(sink);
  sink->close_gate();
  ASSERT_TRUE(lane->post(LaneLine{"stuck"}));
  ASSERT_TRUE(sink->writer_blocked());
  ASSERT_TRUE(lane->post(LaneLine{"queued"}));
  const auto t0 = Clock::now();
  lane->stop(200ms);
  const auto took = Clock::now() - t0;
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 2s);
  EXPECT_FALSE(lane->post(LaneLine{"after"}));
  lane.reset();
  sink->open_gate();  // the writer left behind finishes its line and ends
  for (int i = 0; i < 200 && sink->taken().empty(); ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sink->taken(), std::vector<std::string>{"stuck"});
}

TEST(LineLane, StoppingWritesWhatIsQueuedWhenTheWriterKeepsUp) {
  auto sink = std::make_shared<Sink>();
  auto lane = make_lane(sink, {});
  for (int i = 0; i < 100; ++i) lane->post(LaneLine{"l"});
  lane->stop(5s);
  EXPECT_EQ(sink->taken().size(), 100u);
  EXPECT_FALSE(lane->running());
}

TEST(LineLane, CountsAreWrittenWithThousandsSeparators) {
  const std::pair<unsigned long, const char*> cases[] = {
      {0, "0"}, {7, "7"}, {999, "999"}, {1000, "1,000"}, {1998, "1,998"}, {125555, "125,555"}, {1234567, "1,234,567"}};
  for (const auto& c : cases) EXPECT_EQ(with_thousands(c.first), c.second);
}

}  // namespace
