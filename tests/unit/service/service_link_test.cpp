/*
 * Tests the link that reports a service's state to its service manager. Each test routes the
 * notify sink into a vector through a file-wide pointer and builds a ServiceLink from a reader
 * lambda over a State the fixture owns. It drives the link with started, refresh, reloading,
 * stopping or the deferred status_may_have_changed calls, then compares the exact messages sent.
 * Deferred refreshes arrive only once handle_pending_events runs the application's queued events,
 * so tests that defer call it before they check. The fixture's wxInitializer keeps the application
 * object alive for that loop.
 */
#include "service/service_link.h"

#include <wx/app.h>
#include <wx/init.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/notify.h"
#include "service/start_report.h"

namespace {

// What the main loop does between events. The application's own call goes only to handlers
// that have something queued (a handler's ProcessPendingEvents with nothing queued fails a
// check and leaves its lock held).
void handle_pending_events() {
  // The console application's own accessor: wxTheApp casts to the GUI class, which the
  // undefined-behaviour sanitizer checks against a type this program does not link.
  wxAppConsole* app = wxAppConsole::GetInstance();
  // ASSERT_NE in a void helper returns only from this helper. The calling test goes on with the
  // failure already recorded.
  ASSERT_NE(nullptr, app);
  app->ProcessPendingEvents();
}


// Points at the running fixture's sent_ between SetUp and TearDown. record is a plain function so
// it can serve as the notify sink, and it drops messages while the pointer is null.
std::vector<std::string>* g_sent = nullptr;
void record(const std::string& state) {
  if (g_sent) g_sent->push_back(state);
}

class ServiceLinkTest : public ::testing::Test {
 protected:
  // The pointer is set before the sink so no message of the test is lost. TearDown undoes both in
  // the opposite order, so a later send never writes into a destroyed vector.
  void SetUp() override {
    g_sent = &sent_;
    service::set_notify_sink(record);
  }
  void TearDown() override {
    service::set_notify_sink(nullptr);
    g_sent = nullptr;
  }
  // The lambda captures this and returns state_ at each call, so a test that changes state_
  // between refreshes changes what the next read sees.
  service::ServiceLink::StateReader reader() {
    return [this] { return state_; };
  }
  wxInitializer wx_;
  std::vector<std::string> sent_;
  // With 1 connected out of 3 and stage "watching", the status renders as "STATUS=1/3 remotes
  // connected; watching".
  service::State state_{1, 3, "watching"};
};

TEST_F(ServiceLinkTest, StartReportsReadyAfterTheFirstStatus) {
  service::ServiceLink link(reader(), 0);
  link.started();
  // The status line precedes READY=1, and start_succeeded shows the start was also recorded by the
  // start report.
  EXPECT_EQ((std::vector<std::string>{"STATUS=1/3 remotes connected; watching", "READY=1"}), sent_);
  EXPECT_TRUE(service::start_succeeded());
}

TEST_F(ServiceLinkTest, StatusGoesOutOnlyWhenItChanged) {
  service::ServiceLink link(reader(), 0);
  // The second refresh sends nothing because the text is unchanged. Changing either the count or
  // the stage gives a new line, so four refreshes yield three messages.
  link.refresh();
  link.refresh();
  state_.connected = 3;
  link.refresh();
  state_.stage = "shutdown delay";
  link.refresh();
  EXPECT_EQ((std::vector<std::string>{"STATUS=1/3 remotes connected; watching", "STATUS=3/3 remotes connected; watching",
                                      "STATUS=3/3 remotes connected; shutdown delay"}),
            sent_);
}

TEST_F(ServiceLinkTest, WithoutAManagerTheStateIsNeverRead) {
  int reads = 0;
  service::ServiceLink link(
      [&reads] {
        ++reads;
        return service::State{};
      },
      0, false);
  link.started();
  link.refresh();
  link.status_may_have_changed();
  handle_pending_events();
  EXPECT_EQ(0, reads);
  EXPECT_EQ((std::vector<std::string>{"READY=1"}), sent_);
}

TEST_F(ServiceLinkTest, ReloadIsBracketedAndStoppingIsSaidOnce) {
  service::ServiceLink link(reader(), 0);
  link.reloading();
  link.reloaded();
  link.stopping();
  link.stopping();
  // Five calls give four messages: reloaded sends the status and then READY=1, and the second
  // stopping adds nothing.
  ASSERT_EQ(4u, sent_.size());
  // rfind at position 0 is a prefix test. The number after MONOTONIC_USEC= differs between runs,
  // so only the start is compared.
  EXPECT_EQ(0u, sent_[0].rfind("RELOADING=1\nMONOTONIC_USEC=", 0)) << sent_[0];
  EXPECT_EQ("STATUS=1/3 remotes connected; watching", sent_[1]);
  EXPECT_EQ("READY=1", sent_[2]);
  EXPECT_EQ("STOPPING=1", sent_[3]);
}

TEST_F(ServiceLinkTest, DeferredRefreshesMergeIntoOneAndStopAfterStopping) {
  service::ServiceLink link(reader(), 0);
  // The free status_may_have_changed reaches the link registered here. It and the link's own call
  // merge into one queued refresh.
  service::set_current_link(&link);
  link.status_may_have_changed();
  service::status_may_have_changed();
  EXPECT_TRUE(sent_.empty()) << "nothing before the current event is handled";
  handle_pending_events();
  EXPECT_EQ((std::vector<std::string>{"STATUS=1/3 remotes connected; watching"}), sent_);

  // After stopping, the queued refresh sends no status even though connected changed, so
  // STOPPING=1 stays the last message.
  state_.connected = 0;
  link.stopping();
  service::status_may_have_changed();
  handle_pending_events();
  EXPECT_EQ("STOPPING=1", sent_.back());
  // Unregistered before link is destroyed at the end of the test.
  service::set_current_link(nullptr);
}

TEST_F(ServiceLinkTest, WatchdogPingsAtHalfTheIntervalOnlyWhenAsked) {
  struct Case {
    uint64_t usec;
    int ms;
  };
  // Each case pairs a watchdog interval in microseconds with the expected ping period in ms, which
  // is half the interval. 30000000 gives 15000 and 400000 gives 200. Both 1000 and 1 give 1, so a
  // nonzero interval never yields 0, while 0 means no pings.
  for (const Case& c : {Case{0, 0}, Case{30000000, 15000}, Case{400000, 200}, Case{1000, 1}, Case{1, 1}}) {
    service::ServiceLink link(reader(), c.usec);
    EXPECT_EQ(c.ms, link.ping_interval_ms()) << c.usec;
  }
  sent_.clear();
  {
    service::ServiceLink quiet(reader(), 0);
    quiet.started();
  }
  for (const auto& s : sent_) EXPECT_NE("WATCHDOG=1", s);
  sent_.clear();
  service::ServiceLink pinging(reader(), 30000000);
  pinging.started();
  EXPECT_EQ("WATCHDOG=1", sent_.back()) << "the first ping goes with READY=1";
}

}  // namespace
