// The main thread's handling of queued notifications: which payloads are dropped, what a
// handled one changes, logs, tells logged-in users and pushes to a user interface.
#include <gtest/gtest.h>

#include <cstring>

#include "cipher/block_cipher.h"
#include "server/remote_msg.h"
#include "sender_fixtures.h"

using namespace sendertest;

namespace {

// Fixture for handle_remote_payloads: one stand-alone remote, ups1, already resolved but not yet
// heard from. Each payload is run through a context wired to recorders for pushes, wall messages
// and hook events. The accepted-event bits are forced to their defaults for each test and restored
// afterwards, so one test's acceptance settings never reach another.
class RemoteMsgTest : public AgentStateTest {
 protected:
  void SetUp() override {
    AgentStateTest::SetUp();
    // Taken before the loop below overwrites the bits, so that TearDown can put back whatever was
    // there before the test.
    savedAccepted_ = accepted_events->bits();
    // Bit i of kDefaultAcceptedEvents decides whether event i is accepted. Events accepted by
    // default are logged as shutting; the others are logged as unaccepted.
    for (int i = 0; i < kEventCount; ++i) accepted_events->set(i, (kDefaultAcceptedEvents >> i) & 1u);
    ups1 = root.addRemote("ups1", "", "", "Master");
    ups1->setConnStatus(NotConnected);  // resolved and watched, nothing heard yet
    // Drains the lines written during set-up, so a test's first logged() returns only what the
    // handling wrote.
    logged();
  }
  void TearDown() override {
    // Restores the saved bits the same way they were set, one event at a time.
    for (int i = 0; i < kEventCount; ++i) accepted_events->set(i, (savedAccepted_ >> i) & 1u);
    AgentStateTest::TearDown();
  }

  // A card's notification as the receiver queues it: the bytes after the two marks.
  static RemotePayload payload(const RemotePtr& remote, const CardState& state) {
    // Sized for a whole notification with its marks; only the part after the marks is kept below.
    unsigned char wire[datagram::kNotificationSize] = {};
    std::size_t len = 0;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void.
    EXPECT_TRUE(build_notification(state, wire, len));
    RemotePayload p;
    p.remote = remote;
    // Strips the leading marks the same way the receiver does. For plain() the remaining length is
    // 96, which NinetySixBytesAreEnough asserts.
    std::memcpy(p.data, wire + datagram::kMarkSize, len - datagram::kMarkSize);
    p.len = static_cast<uint32_t>(len - datagram::kMarkSize);
    return p;
  }
  // The defaults 300 and 2 are the first two fields of every pushed text below, as in
  // "remote_msg:ups1(300,2,…".
  static CardState plain(uint16_t delay = 300, uint8_t source = 2) {
    CardState s;
    s.delay = delay;
    s.source = source;
    return s;
  }

  // Builds the context from the fixture's members at each call, so setting inSequence or cfg
  // before a call affects that call. The remote-info formatter returns a fixed, recognisable text.
  // The last callback counts every new shutting event into newShutting.
  void handle(std::vector<RemotePayload> payloads) {
    RemoteMsgContext ctx{root, cfg, inSequence, pushes,
                         [](const Remote& r) { return wxString("remote_info:" + r.name + "(as pushed in sequence"); },
                         users, &hooks, [this] { ++newShutting; }};
    handle_remote_payloads(payloads, ctx);
  }
  // Wraps a single payload in a one-element batch, so both overloads go through the same batch
  // path.
  void handle(RemotePayload p) {
    std::vector<RemotePayload> v;
    v.push_back(std::move(p));
    handle(std::move(v));
  }

  Non_Cluster root{"", nullptr};
  RemotePtr ups1;
  NOXConfig cfg{"nox-host"};
  // When true, the handler pushes the remote-info text instead of the remote_msg text.
  bool inSequence = false;
  RecordingPushSink pushes;
  RecordingMsgOutput users;
  // The hook's events as "EVENT REMOTE CLUSTER EVENTS".
  struct Hooks : NotifySink {
    void notify(const NotifyEvent& e) override {
      seen.push_back(e.event + " " + e.remote + " " + e.cluster + " " + e.events);
    }
    Lines seen;
  } hooks;
  // Counts calls of the context's shutting callback. Only accepted shutting events reach it.
  int newShutting = 0;

 private:
  uint16_t savedAccepted_ = 0;
};

// Each case puts a payload that cannot be handled ahead of a good one for ups2. The bad payload
// must log its own reason exactly once and connect nothing. The payload after it must still be
// handled in full.
TEST_F(RemoteMsgTest, PayloadsThatCannotBeHandledAreDroppedAndTheNextOneStillIs) {
  struct Case {
    const char* what;
    std::function<RemotePayload()> make;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no remote",
       [] { return payload(nullptr, plain()); },
       "Communication Thread post payload with null remote"},
      {"remote removed from the tree",
       [this] {
         // The payload is built while ups1 is still in the tree, so it refers to a remote that the
         // tree then drops.
         RemotePayload p = payload(ups1, plain());
         EXPECT_TRUE(root.removeNode("ups1"));
         return p;
       },
       "Remote ups1 is not exist"},
      {"remote removed and added again under the same name",
       [this] {
         // The remote added again has the same name but is a different object. The stale payload
         // must be refused, and the new ups1 must stay unconnected.
         RemotePayload p = payload(ups1, plain());
         EXPECT_TRUE(root.removeNode("ups1"));
         EXPECT_TRUE(root.addRemote("ups1", "", "", "Master"));
         return p;
       },
       "Remote ups1 is not exist"},
      {"95 bytes",
       [this] {
         // A plain payload is 96 bytes, so cutting one byte lands just under the size limit.
         RemotePayload p = payload(ups1, plain());
         p.len = 95;
         return p;
       },
       "Remote ups1 package size < 96"},
  };
  // Each case rebuilds the tree from empty, so a remote removed or added again by an earlier case
  // cannot be reached by this one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    root.children.clear();
    root.trash.clear();
    ups1 = root.addRemote("ups1", "", "", "Master");
    ups1->setConnStatus(NotConnected);
    RemotePtr ups2 = root.addRemote("ups2", "", "", "Master");
    ups2->setConnStatus(NotConnected);
    pushes.texts.clear();
    wall_records().clear();
    // Keeps the object the bad payload refers to, so its status can be checked even after the tree
    // has dropped it.
    RemotePtr old = ups1;
    std::vector<RemotePayload> batch;
    batch.push_back(c.make());
    // A drop must not end the batch, unlike bNeedDelete. The ups2 payload behind it shows this.
    batch.push_back(payload(ups2, plain()));
    // Drains the log lines from the rebuild, so that the log read after handling holds only the
    // handling's lines.
    logged();

    handle(std::move(batch));
    const Lines log = logged();
    EXPECT_EQ(count_of(log, c.message), 1u);
    EXPECT_EQ(old->getConnStatus(), NotConnected);
    // Only the case that adds ups1 back finds a remote here. That new remote must not be connected
    // by a payload meant for the old one.
    if (Remote* now = root.findRemote("ups1")) {
      EXPECT_NE(now->getConnStatus(), Connected);
    }
    EXPECT_FALSE(has_line(log, "Set the communication status of ups1 to Connected"));
    // The payload behind it was handled.
    EXPECT_EQ(ups2->getConnStatus(), Connected);
    // In these texts the digit string has one digit per event. A warning shows as 2 and a shutting
    // event as 3 (see the tests below). The next two fields list restored events and new warnings,
    // joined by dots.
    EXPECT_EQ(pushes.texts, Lines{"remote_msg:ups2(300,2,11111111111111,,"});
  }
}

TEST_F(RemoteMsgTest, NinetySixBytesAreEnough) {
  RemotePayload p = payload(ups1, plain());
  ASSERT_EQ(p.len, 96u);
  handle(std::move(p));
  EXPECT_EQ(ups1->getConnStatus(), Connected);
  // The delay from plain() is taken, so a payload of exactly 96 bytes passes the size check.
  EXPECT_EQ(ups1->getUpsShutdownDelay(), 300u);
}

TEST_F(RemoteMsgTest, bNeedDeleteDropsTheRestOfTheBatch) {
  std::vector<RemotePayload> batch;
  batch.push_back(payload(ups1, plain()));
  batch.push_back(payload(ups1, plain()));
  // Raised only around the call and cleared right after, so the rest of the test and TearDown run
  // as usual. A single log line for two payloads shows that the whole batch is dropped at once.
  bNeedDelete = true;
  handle(std::move(batch));
  bNeedDelete = false;
  EXPECT_EQ(count_of(logged(), "Remote is bNeedDelete"), 1u);
  EXPECT_EQ(ups1->getConnStatus(), NotConnected);
  EXPECT_TRUE(pushes.texts.empty());
}

// The log must show the plaintext body, not the bytes as received. The expected dump is made from
// a body encoded from the same state.
TEST_F(RemoteMsgTest, TheBodyIsDecryptedAndDumpedBeforeItIsParsed) {
  CardState s = plain();
  s.warnings[OverTp] = 7;
  unsigned char body[datagram::kBodySize];
  encode_notification_body(s, body);
  handle(payload(ups1, s));
  EXPECT_TRUE(has_line(logged(), "Receive data: " + body_hex_dump(body, sizeof body) + " from ups1"));
  EXPECT_EQ(ups1->getEventValue(OverTp), 7);
}

// A first notification from NotResolved or NotConnected logs both connection lines. One from an
// already Connected remote logs neither.
TEST_F(RemoteMsgTest, OnlyTheNotificationThatConnectsARemoteLogsTheConnection) {
  struct Case {
    int before;
    bool logs;
  };
  for (const Case& c : {Case{NotResolved, true}, Case{NotConnected, true}, Case{Connected, false}}) {
    SCOPED_TRACE("status before " + std::to_string(c.before));
    ups1->setConnStatus(c.before);
    // Cleared for each status, so nothing remembered from the previous iteration can hide or cause
    // a line.
    LogMemo::instance().clear();
    logged();
    handle(payload(ups1, plain()));
    const Lines log = logged();
    EXPECT_EQ(ups1->getConnStatus(), Connected);
    EXPECT_EQ(has_line(log, "Set the communication status of ups1 to Connected"), c.logs);
    EXPECT_EQ(has_line(log, "Connect to ups1"), c.logs);
  }
}

TEST_F(RemoteMsgTest, ASecondNotificationLogsNoConnection) {
  handle(payload(ups1, plain()));
  EXPECT_TRUE(has_line(logged(), "Connect to ups1"));
  handle(payload(ups1, plain()));
  const Lines log = logged();
  EXPECT_FALSE(has_line(log, "Set the communication status of ups1 to Connected"));
  EXPECT_FALSE(has_line(log, "Connect to ups1"));
}

// With a setting time of 120, a delay is reported when it is not greater than 120 and differs from
// the last one reported. 60 is reported, 60 again is not, 90 is reported, 180 is not, and 120 is
// reported because equal is not greater.
TEST_F(RemoteMsgTest, AnUnreasonableDelayIsReportedWhenItAppearsOrChanges) {
  ASSERT_TRUE(cfg.set_shut_delay(120));
  ASSERT_EQ(cfg.setting_time(), 120u);
  struct Step {
    uint16_t delay;
    bool reported;
  };
  for (const Step& s : {Step{60, true}, Step{60, false}, Step{90, true}, Step{180, false}, Step{120, true}}) {
    SCOPED_TRACE("delay " + std::to_string(s.delay));
    wall_records().clear();
    handle(payload(ups1, plain(s.delay)));
    const std::string line = "ups1: The UPS shutdown delay (" + std::to_string(s.delay) +
                             ")s isn't greater than the setting time (120)s";
    EXPECT_EQ(has_line(logged(), line), s.reported);
    // The wall message gives the setting time first, then the device's delay.
    EXPECT_EQ(wall_records(), s.reported ? Lines{"unreasonable_time ups1 120 " + std::to_string(s.delay)} : Lines{});
  }
}

// Without warnings or events, the remote_msg text is still pushed and logged. Nobody gets a wall
// message.
TEST_F(RemoteMsgTest, ANotificationWithoutEventsPushesTheRemoteMessage) {
  handle(payload(ups1, plain(300, 2)));
  const std::string text = "remote_msg:ups1(300,2,11111111111111,,";
  EXPECT_EQ(pushes.texts, Lines{text});
  EXPECT_TRUE(has_line(logged(), "==== Server send warning:" + text));
  EXPECT_TRUE(wall_records().empty());
}

// During the shutdown sequence the context's formatter supplies the pushed text, and the log calls
// it info rather than warning.
TEST_F(RemoteMsgTest, DuringTheShutdownSequenceTheRemoteInfoIsPushedInstead) {
  inSequence = true;
  handle(payload(ups1, plain()));
  EXPECT_EQ(pushes.texts, Lines{"remote_info:ups1(as pushed in sequence"});
  EXPECT_TRUE(has_line(logged(), "==== Server send info:remote_info:ups1(as pushed in sequence"));
}

TEST_F(RemoteMsgTest, WarningsAndRestorationsAreLoggedToldAndPushed) {
  CardState warn = plain();
  warn.warnings[OverTp] = 5;
  warn.warnings[EMPHum] = 2;
  // The two warnings change their digits from 1 to 2, and the last field lists them as "3.7". The
  // wall messages use the same numbers 3 and 7.
  handle(payload(ups1, warn));
  Lines log = logged();
  EXPECT_EQ(wall_records(), (Lines{"event_warning ups1 3", "event_warning ups1 7"}));
  EXPECT_TRUE(has_line(log, "Warning message from ups1, reason: UPS Over Temperature"));
  EXPECT_TRUE(has_line(log, "Warning message from ups1, reason: EMP Over Humidity"));
  EXPECT_EQ(pushes.texts.back(), "remote_msg:ups1(300,2,11121112111111,,3.7");

  // The same values again change nothing.
  wall_records().clear();
  // The text is still pushed, but with an empty new-warnings field and no wall messages.
  handle(payload(ups1, warn));
  EXPECT_TRUE(wall_records().empty());
  EXPECT_EQ(pushes.texts.back(), "remote_msg:ups1(300,2,11121112111111,,");

  // The restored events move to the fourth field, as "3.7", and each restoration is logged and
  // told once.
  handle(payload(ups1, plain()));
  log = logged();
  EXPECT_EQ(wall_records(), (Lines{"event_restore ups1 3", "event_restore ups1 7"}));
  EXPECT_TRUE(has_line(log, "ups1: UPS internal temperature return to normal"));
  EXPECT_TRUE(has_line(log, "ups1: EMP humidity return to normal"));
  EXPECT_EQ(pushes.texts.back(), "remote_msg:ups1(300,2,11111111111111,3.7,");
}

TEST_F(RemoteMsgTest, PresentEventsAreLoggedAsShuttingOrUnacceptedOnce) {
  CardState s = plain();
  s.events[AcFail] = true;    // accepted by default
  s.events[Overload] = true;  // not accepted by default
  // The accepted event shows as 3 in the digit string and the unaccepted one as 2. Each gets its
  // own log line.
  handle(payload(ups1, s));
  Lines log = logged();
  EXPECT_EQ(count_of(log, "Shutting message from ups1, reason: Ac Fail"), 1u);
  EXPECT_EQ(count_of(log, "Unaccepted shutting message from ups1, reason: UPS Overload"), 1u);
  // LogMemo remembers ups1 as shutting on AcFail, which is why the same notification sent again
  // logs neither line.
  EXPECT_TRUE(LogMemo::instance().is_shutting("ups1", AcFail));
  EXPECT_EQ(pushes.texts.back(), "remote_msg:ups1(300,2,31211111111111,,");
  EXPECT_TRUE(wall_records().empty());  // present events are not warnings to tell

  handle(payload(ups1, s));
  log = logged();
  EXPECT_EQ(count_of(log, "Shutting message from ups1, reason: Ac Fail"), 0u);
  EXPECT_EQ(count_of(log, "Unaccepted shutting message from ups1, reason: UPS Overload"), 0u);
}

// The hook hears each change of a card once, as the event log writes it: a card heard again
// after it was lost, a warning, a shutting event, an unaccepted one (a warning), restorations.
TEST_F(RemoteMsgTest, TheHookHearsEachCardChangeOnce) {
  Cluster* rack = root.addCluster("rack").get();
  RemotePtr ups2 = rack->addRemote("ups2", "", "", "Master");
  ups2->setConnStatus(NotConnected);
  // Marks ups1 as lost, so its next notification counts as the card coming back. ups2 has no such
  // mark.
  LogMemo::instance().note_no_connect("ups1");  // it was lost before
  handle(payload(ups1, plain()));
  handle(payload(ups2, plain()));  // never lost: no card-back
  EXPECT_EQ(hooks.seen, (Lines{"card-back ups1  "}));

  CardState s = plain();
  s.warnings[OverTp] = 5;
  s.events[AcFail] = true;    // accepted by default
  s.events[Overload] = true;  // not accepted by default
  hooks.seen.clear();
  handle(payload(ups1, s));
  handle(payload(ups1, s));  // nothing new
  s.warnings[OverTp] = 6;    // a new value of the same warning is not news either
  handle(payload(ups1, s));
  handle(payload(ups2, s));
  // ups2 sits in the rack cluster, so its lines carry "rack". Overload is not accepted, so the
  // hook hears it as a warning, not as shutting.
  EXPECT_EQ(hooks.seen, (Lines{"warning ups1  OverTp", "shutting ups1  AcFail", "warning ups1  Overload",
                               "warning ups2 rack OverTp", "shutting ups2 rack AcFail", "warning ups2 rack Overload"}));
  EXPECT_EQ(newShutting, 2);  // once per card: only accepted shutting events count

  hooks.seen.clear();
  handle(payload(ups1, plain()));
  // The plain notification restores all three events at once, so the hook hears one restored line
  // for each.
  EXPECT_EQ(hooks.seen, (Lines{"restored ups1  AcFail", "restored ups1  Overload", "restored ups1  OverTp"}));
}

// ups2 appears twice, with delays 400 and 500. Both texts are pushed in the order they arrived,
// with nothing merged.
TEST_F(RemoteMsgTest, PayloadsAreHandledInArrivalOrder) {
  RemotePtr ups2 = root.addRemote("ups2", "", "", "Master");
  std::vector<RemotePayload> batch;
  batch.push_back(payload(ups2, plain(400, 2)));
  batch.push_back(payload(ups1, plain(300, 2)));
  batch.push_back(payload(ups2, plain(500, 2)));
  handle(std::move(batch));
  EXPECT_EQ(pushes.texts, (Lines{"remote_msg:ups2(400,2,11111111111111,,", "remote_msg:ups1(300,2,11111111111111,,",
                                 "remote_msg:ups2(500,2,11111111111111,,"}));
}

// The first notification connects ups1 and fixes the state to compare against. Each case corrupts
// one byte of an otherwise valid body and encrypts it with the device key, as a card would. The
// handler must log the range error and take nothing from it: not the delay 30, not the warning 9,
// no push and no wall message.
TEST_F(RemoteMsgTest, ABodyOutsideTheFormatNeverReachesTheRemote) {
  handle(payload(ups1, plain()));
  ASSERT_EQ(ups1->getConnStatus(), Connected);
  const std::string before = ups1->eventStatusText();
  struct Case {
    const char* what;
    std::size_t offset;
    unsigned char value;
  } cases[] = {{"event flag 2", datagram::kFlagOffset + AcFail, 2}, {"power source 7", datagram::kSourceOffset, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned char body[datagram::kBodySize];
    CardState s = plain(30, 2);  // a changed delay: it must not be taken either
    s.warnings[OverTp] = 9;
    encode_notification_body(s, body);
    body[c.offset] = c.value;
    ASSERT_TRUE(cipher::encrypt(body, sizeof body, cipher::deviceKey));
    RemotePayload p;
    p.remote = ups1;
    // Only the body is copied, with no marks, matching what payload() hands over.
    std::memcpy(p.data, body, sizeof body);
    p.len = sizeof body;
    pushes.texts.clear();
    wall_records().clear();
    logged();
    handle(std::move(p));
    EXPECT_TRUE(has_line(logged(), "Remote ups1 package out of range"));
    EXPECT_EQ(ups1->eventStatusText(), before);
    EXPECT_EQ(ups1->getUpsShutdownDelay(), 300u);
    EXPECT_EQ(ups1->getPowerSource(), 2);
    EXPECT_TRUE(pushes.texts.empty());
    EXPECT_TRUE(wall_records().empty());
  }
}

TEST_F(RemoteMsgTest, UsersAreToldOncePerStateChangeNotForEveryNewWarningValue) {
  struct Step {
    uint8_t overtp;
    Lines walls;
  } steps[] = {
      {5, {"event_warning ups1 3"}},
      {6, {}},  // another warning value: logged state unchanged, nobody told again
      {7, {}},
      {0, {"event_restore ups1 3"}},
      {0, {}},
      {8, {"event_warning ups1 3"}},  // a new warning after the restoration is told again
  };
  // Each step sends a plain notification with only OverTp set. Clearing the wall records first
  // makes each expectation cover that step alone.
  for (const auto& st : steps) {
    SCOPED_TRACE(std::to_string(st.overtp));
    CardState s = plain();
    s.warnings[OverTp] = st.overtp;
    wall_records().clear();
    handle(payload(ups1, s));
    EXPECT_EQ(wall_records(), st.walls);
  }
}

}  // namespace
