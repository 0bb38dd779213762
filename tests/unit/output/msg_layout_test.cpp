/*
 * Checks the text of operator messages: the compose_ functions that build event, unreasonable-time
 * and announcement messages, the wall output that broadcasts them, the console output that prints
 * to stdout, and the base output that keeps the source and description. Time-stamped messages take
 * their When line from the fake clock that FixedTime installs, read in a zone pinned to UTC, so
 * expected strings can be written out in full. A wall output built with a WallDispatch hands its
 * text to the dispatch's runner, and those tests stop the dispatch before checking so that
 * everything queued has run.
 */
#include "output/msg_output.h"
#include "output/wall_dispatch.h"
#include "output/wall_rate.h"

#include "helper/clock.h"
#include "model/events.h"

#include <gtest/gtest.h>

#include <mutex>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

// Passed straight to the compose_ functions, so the table cases need no clock.
const std::string kNow = "2013-05-14 09:41:07";

// Each event message is the header line followed by Topic, When, Who and What lines, each ending
// in a newline; the expected text is built at initialization and only compared afterwards.
TEST(MsgLayout, EventMessagesHaveFiveLines) {
  struct Case {
    std::string got;
    std::string want;
  } cases[] = {
      {compose_event_warning("ups-a", AcFail, kNow),
       "Noxguard Message:\nTopic: Event Warning\nWhen: 2013-05-14 09:41:07\nWho: ups-a\n"
       "What: Utility power is not available\n"},
      {compose_event_restore("ups-a", AcFail, kNow),
       "Noxguard Message:\nTopic: Event Restore\nWhen: 2013-05-14 09:41:07\nWho: ups-a\n"
       "What: Utility power has restored\n"},
      {compose_event_warning("rack 2", LS2, kNow),
       "Noxguard Message:\nTopic: Event Warning\nWhen: 2013-05-14 09:41:07\nWho: rack 2\n"
       "What: Load segment 2 shutdown warning\n"},
      // The device delay comes first in the text although it is the last argument.
      {compose_unreasonable_time("ups-a", 90, 30, kNow),
       "Noxguard Message:\nTopic: Unreasonable Time\nWhen: 2013-05-14 09:41:07\nWho: ups-a\n"
       "What: The UPS shutdown delay (30)s isn't greater than the setting time (90)s\n"},
      {compose_unreasonable_time("ups-a", 4294967295u, 4294967294u, kNow),
       "Noxguard Message:\nTopic: Unreasonable Time\nWhen: 2013-05-14 09:41:07\nWho: ups-a\n"
       "What: The UPS shutdown delay (4294967294)s isn't greater than the setting time (4294967295)s\n"},
      // An event code outside the catalogue reads as its number.
      {compose_event_restore("ups-a", 14, kNow),
       "Noxguard Message:\nTopic: Event Restore\nWhen: 2013-05-14 09:41:07\nWho: ups-a\nWhat: 14\n"},
  };
  // EXPECT rather than ASSERT, so every mismatching case is reported, not just the first.
  for (const auto& c : cases) EXPECT_EQ(c.want, c.got);
}

// Announcements carry no time or source. Per these cases, Action 1 reads Shutdown, 0 reads Event
// Warning and 2 reads Sleep, while an unmapped number prints as its digits. A newline inside a
// cancel reason comes out as backslash-n, so the message stays two lines.
TEST(MsgLayout, Announcements) {
  struct Case {
    std::string got;
    std::string want;
  } cases[] = {
      {compose_announce_delay(1, 120), "Noxguard Message:\nSystem will be Shutdown after (120)s delay\n"},
      {compose_announce_delay(0, 0), "Noxguard Message:\nSystem will be Event Warning after (0)s delay\n"},
      {compose_announce_script(2, 60),
       "Noxguard Message:\nExecuting script... in (60)s\n"
       "System will be Sleep as soon as the script done or the time reached\n"},
      // An Action from a hand-edited file that no table entry names.
      {compose_announce_delay(7, 5), "Noxguard Message:\nSystem will be 7 after (5)s delay\n"},
      {compose_announce_script(-3, 65536),
       "Noxguard Message:\nExecuting script... in (65536)s\n"
       "System will be -3 as soon as the script done or the time reached\n"},
      {compose_announce_cancel(1, "cancelled: ups-a, ups-b restored"),
       "Noxguard Message:\nShutdown cancelled: ups-a, ups-b restored\n"},
      {compose_announce_cancel(2, "cancelled over the control channel by uid 0"),
       "Noxguard Message:\nSleep cancelled over the control channel by uid 0\n"},
      // A name from the configuration cannot add a line of its own.
      {compose_announce_cancel(1, "cancelled: ups\nSystem is safe restored"),
       "Noxguard Message:\nShutdown cancelled: ups\\nSystem is safe restored\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, c.got);
}

// Keeps what would have gone to wall.
class RecordingWall : public NOXMsgOutputWall {
 public:
  // With the default null dispatch, the base class reaches broadcast directly; with a dispatch,
  // the text goes to the dispatch and broadcast is not called.
  explicit RecordingWall(WallDispatch* dispatch = nullptr) : NOXMsgOutputWall(dispatch) {}
  // The text comes by non-const reference: a copy is kept and the caller's string is emptied.
  void broadcast(std::string& text) override {
    sent.push_back(text);
    text.clear();
  }
  std::vector<std::string> sent;
};

// Local time of the fake clock, in a fixed zone.
class FixedTime : public ::testing::Test {
 protected:
  // Saves TZ for TearDown, then sets UTC0 and calls tzset so the fake clock's seconds format the
  // same on any host.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) saved_tz_ = tz;
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  // Restores TZ, or removes it if it was unset, and calls tzset again so later tests see the
  // host's zone.
  void TearDown() override {
    if (had_tz_)
      setenv("TZ", saved_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

  FakeClock clock_{1700000000};  // 2023-11-14 22:13:20 UTC
  // Declared after clock_, so it is built after it and destroyed before it.
  ScopedClock use_{&clock_};
  bool had_tz_ = false;
  std::string saved_tz_;
};

// Event messages are stamped from the fake clock. After advance(61), 22:13:20 becomes 22:14:21,
// one minute and one second later. Announcements take no time.
TEST_F(FixedTime, WallOperationsBroadcastTheComposedMessages) {
  RecordingWall wall;
  wall.event_warning("ups-a", AcFail);
  wall.event_restore("ups-a", Overload);
  clock_.advance(61);
  wall.unreasonable_time("ups-b", 180, 120);
  wall.announce_delay(1, 120);
  wall.announce_script(2, 60);
  // ASSERT, so the indexing below cannot run past the end.
  ASSERT_EQ(5u, wall.sent.size());
  EXPECT_EQ(compose_event_warning("ups-a", AcFail, "2023-11-14 22:13:20"), wall.sent[0]);
  EXPECT_EQ(compose_event_restore("ups-a", Overload, "2023-11-14 22:13:20"), wall.sent[1]);
  EXPECT_EQ(compose_unreasonable_time("ups-b", 180, 120, "2023-11-14 22:14:21"), wall.sent[2]);
  EXPECT_EQ(compose_announce_delay(1, 120), wall.sent[3]);
  EXPECT_EQ(compose_announce_script(2, 60), wall.sent[4]);
  // The wall variant keeps nothing of its own.
  EXPECT_EQ("", wall.who());
  // The wall operations do not store the source or description the way the base class does.
  EXPECT_TRUE(wall.what().empty());
}

// The console form drops the header line. The name "ups%s" must print literally, not act as a
// format. The unreasonable-time What line is prefixed with the source name, as in the base class.
TEST_F(FixedTime, ConsoleVariantPrintsFourLines) {
  struct Case {
    void (*call)(NOXMsgOutputCUI&);
    std::string want;
  } cases[] = {
      {[](NOXMsgOutputCUI& o) { o.event_warning("ups-a", AcFail); },
       "Topic: Event Warning\nWhen: 2023-11-14 22:13:20\nWho: ups-a\nWhat: Utility power is not available\n"},
      {[](NOXMsgOutputCUI& o) { o.event_restore("ups%s", BatteryLow); },
       "Topic: Event Restore\nWhen: 2023-11-14 22:13:20\nWho: ups%s\n"
       "What: The UPS has return from a low battery condition\n"},
      {[](NOXMsgOutputCUI& o) { o.unreasonable_time("ups-a", 90, 30); },
       "Topic: Unreasonable Time\nWhen: 2023-11-14 22:13:20\nWho: ups-a\n"
       "What: ups-a: The UPS shutdown delay (30)s isn't greater than the setting time (90)s\n"},
  };
  for (const auto& c : cases) {
    // A fresh output for each case; the capture wraps only the call.
    NOXMsgOutputCUI cui;
    ::testing::internal::CaptureStdout();
    c.call(cui);
    EXPECT_EQ(c.want, ::testing::internal::GetCapturedStdout());
  }
}

// Each call replaces the stored source and description; what() is a wxString.
TEST(MsgOutputBase, KeepsTheSourceAndTheTranslatedDescription) {
  NOXMsgOutput out;
  out.event_warning("ups-a", EMPHum);
  EXPECT_EQ("ups-a", out.who());
  EXPECT_EQ(wxString("EMP humidity is over threshold"), out.what());
  out.event_restore("ups-b", EMPHum);
  EXPECT_EQ("ups-b", out.who());
  EXPECT_EQ(wxString("EMP humidity return to normal"), out.what());
  out.unreasonable_time("ups-c", 90, 30);
  EXPECT_EQ("ups-c", out.who());
  EXPECT_EQ(wxString("ups-c: The UPS shutdown delay (30)s isn't greater than the setting time (90)s"), out.what());
}

// The runner receives texts in the order they were posted, and broadcast is never reached.
TEST(MsgOutputWall, WithTheAgentsDispatchMessagesGoToItsWallThreadNotStraightToWall) {
  std::mutex lock;
  std::vector<std::string> ran;
  WallDispatch dispatch([&](const std::string& text, WallWorker::Deadline) {
    std::lock_guard<std::mutex> g(lock);
    ran.push_back(text);
  });
  dispatch.start();
  RecordingWall wall(&dispatch);
  wall.announce_delay(1, 120);
  wall.event_warning("ups-a", AcFail);
  dispatch.stop();  // sends what is queued, then joins
  EXPECT_TRUE(wall.sent.empty());
  ASSERT_EQ(2u, ran.size());
  EXPECT_EQ(compose_announce_delay(1, 120), ran[0]);
  EXPECT_NE(std::string::npos, ran[1].find("ups-a"));
}

// Users told the host goes down are told when it does not, whatever the rate of event
// messages before.
TEST(MsgOutputWall, ACancelIsToldWhateverTheRateOfEventMessages) {
  std::mutex lock;
  std::vector<std::string> ran;
  WallDispatch dispatch([&](const std::string& text, WallWorker::Deadline) {
    std::lock_guard<std::mutex> g(lock);
    ran.push_back(text);
  });
  dispatch.start();
  RecordingWall wall(&dispatch);
  // All warnings are posted in the same second, so only kPerWindow pass the rate. The cancel is an
  // announcement and bypasses it, giving kPerWindow plus one runs with the cancel last.
  for (unsigned i = 0; i < WallRate::kPerWindow + 3; ++i) wall.event_warning("ups-a", Overload);
  wall.announce_cancel(1, "cancelled: ups-a restored");
  dispatch.stop();
  ASSERT_EQ(WallRate::kPerWindow + 1, ran.size());
  EXPECT_EQ("Noxguard Message:\nShutdown cancelled: ups-a restored\n", ran.back());
}

}  // namespace
