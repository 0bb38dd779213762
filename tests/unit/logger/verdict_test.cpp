/*
 * Tests read_verdict on a small device tree: the reason text, which cards are shutting, and which
 * events count for the decision. It also tests the released text obtained by reading a verdict
 * against an earlier one, and the log lines built from verdicts and script results. Released runs
 * once per kReleaseCases entry: it makes the listed cards ask with AcFail, takes a verdict,
 * applies the case's change, and reads again against the first verdict.
 */
#include "logger/verdict.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "model/tree.h"

namespace {

// One stand-alone card and a cluster of two, all connected and Normal to begin with.
class VerdictTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every card is connected with all events Normal, so only what a test sets to Shutting has a
    // say.
    solo_ = root_.addRemote("UPS-solo", "2993", "", "Master");
    rack_ = root_.addCluster("Rack");
    a_ = rack_->addRemote("UPS-a", "2993", "", "Master");
    b_ = rack_->addRemote("UPS-b", "2993", "", "Master");
    for (Remote* r : {solo_.get(), a_.get(), b_.get()}) {
      r->setConnStatus(Connected);
      for (int code = 0; code < kEventCount; ++code) r->setEventStatus(code, Normal);
    }
  }
  Non_Cluster root_{"", nullptr};
  RemotePtr solo_, a_, b_;
  ClusterPtr rack_;
};

TEST_F(VerdictTest, NamesTheStandAloneCardAndItsAcceptedShuttingEvents) {
  solo_->setEventStatus(BatteryLow, Shutting);
  solo_->setEventStatus(AcFail, Shutting);
  const Verdict v = read_verdict(root_);
  // Events are listed in a fixed order, not the order they were set: BatteryLow was set first, yet
  // Ac Fail comes first.
  EXPECT_EQ("remote UPS-solo (Ac Fail, Battery Low)", v.reason);
  EXPECT_EQ((std::vector<std::string>{"UPS-solo"}), v.shutting);
}

TEST_F(VerdictTest, AClusterAsksOnlyWhenAllItsMembersDo) {
  a_->setEventStatus(AcFail, Shutting);
  Verdict v = read_verdict(root_);
  // The reason is empty, but shutting still lists UPS-a: it names every shutting card, whether or
  // not its cluster asks.
  EXPECT_EQ("", v.reason) << "one member of two is no verdict";
  EXPECT_EQ((std::vector<std::string>{"UPS-a"}), v.shutting);

  b_->setEventStatus(BatteryLow, Shutting);
  v = read_verdict(root_);
  // A cluster reason gives each member as "name: events", with members separated by "; ".
  EXPECT_EQ("cluster Rack (UPS-a: Ac Fail; UPS-b: Battery Low)", v.reason);
  EXPECT_EQ((std::vector<std::string>{"UPS-a", "UPS-b"}), v.shutting);
}

TEST_F(VerdictTest, StartedLineNamesWhatAsks) {
  solo_->setEventStatus(AcFail, Shutting);
  a_->setEventStatus(AcFail, Shutting);
  b_->setEventStatus(AcFail, Shutting);
  const Verdict trigger = read_verdict(root_);
  EXPECT_EQ("Shutdown sequence started by remote UPS-solo (Ac Fail), cluster Rack (UPS-a: Ac Fail; UPS-b: Ac Fail); "
            "action Shutdown, delay 30s",
            sequence_started_line(trigger, "Shutdown", 30));
  // An empty verdict drops the "by" part entirely.
  EXPECT_EQ("Shutdown sequence started; action Sleep, delay 0s", sequence_started_line(Verdict{}, "Sleep", 0));
}

// The events that count for the decision: a stand-alone card's, and those of the members
// of a cluster only while the cluster as a whole asks.
TEST_F(VerdictTest, AskingListsTheEventsThatCount) {
  using A = std::vector<std::tuple<std::string, std::string, int>>;
  // Turns each asking entry into (remote, cluster, event); the cluster is empty for a stand-alone
  // card.
  const auto asking = [this] {
    A out;
    for (const auto& a : read_verdict(root_).asking) out.emplace_back(a.remote, a.cluster, a.event);
    return out;
  };
  a_->setEventStatus(BatteryLow, Shutting);
  EXPECT_EQ(A{}, asking()) << "a cluster that disagrees does not count";
  solo_->setEventStatus(AcFail, Shutting);
  solo_->setEventStatus(Capacity, Shutting);
  solo_->setEventStatus(Overload, Shutting);  // not accepted: a warning only
  // Stand-alone entries come before cluster members, and each card's events are in event order.
  EXPECT_EQ((A{{"UPS-solo", "", AcFail}, {"UPS-solo", "", Capacity}}), asking());
  b_->setEventStatus(AcFail, Shutting);
  EXPECT_EQ((A{{"UPS-solo", "", AcFail}, {"UPS-solo", "", Capacity}, {"UPS-a", "Rack", BatteryLow},
               {"UPS-b", "Rack", AcFail}}),
            asking());
  // A card lost while Shutting still counts, with its last report.
  solo_->setConnStatus(NotConnected);
  EXPECT_EQ((A{{"UPS-solo", "", AcFail}, {"UPS-solo", "", Capacity}, {"UPS-a", "Rack", BatteryLow},
               {"UPS-b", "Rack", AcFail}}),
            asking());
}

// What a cancel line says became of the cards that asked. Only a card's own report is a
// restoration.
struct ReleaseCase {
  const char* name;
  // Cluster members not listed here are disconnected while Normal before the sequence starts.
  std::vector<const char*> asking;  // the cards that ask (AcFail) when the sequence runs
  // Applied to the tree after the first verdict is taken.
  std::function<void(Non_Cluster&)> change;
  const char* released;  // empty: the tree still asks for a shutdown
};
// gtest uses this to print the parameter in failure messages.
void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }

Remote& card(Non_Cluster& root, const char* name) { return *root.findRemote(name); }
void restore_ac(Remote& r) { r.setEventStatus(AcFail, Normal); }
// Simulates the card answering again: it is connected, every event reads Normal, then AcFail takes
// the given status.
void report_again(Remote& r, int status) {
  r.setConnStatus(Connected);
  for (int code = 0; code < kEventCount; ++code) r.setEventStatus(code, Normal);
  r.setEventStatus(AcFail, status);
}

// Several causes: restored cards are listed first, then removed ones, separated by "; ".
const ReleaseCase kReleaseCases[] = {
    {"StandAloneRestored", {"UPS-solo"}, [](Non_Cluster& t) { restore_ac(card(t, "UPS-solo")); }, "UPS-solo restored"},
    {"StandAloneLostWhileShuttingStillAsks", {"UPS-solo"},
     [](Non_Cluster& t) { card(t, "UPS-solo").setConnStatus(NotConnected); }, ""},
    {"StandAloneLostForGoodStillAsks", {"UPS-solo"},
     [](Non_Cluster& t) {
       card(t, "UPS-solo").setConnStatus(NotConnected);
       card(t, "UPS-solo").setConnStatus(NotResolved);
     },
     ""},
    {"LostCardReportsItsRestorationOnReturn", {"UPS-solo"},
     [](Non_Cluster& t) {
       card(t, "UPS-solo").setConnStatus(NotConnected);
       report_again(card(t, "UPS-solo"), Normal);
     },
     "UPS-solo restored"},
    {"StandAloneRemovedByTheOperator", {"UPS-solo"}, [](Non_Cluster& t) { t.removeNode("UPS-solo"); },
     "UPS-solo removed from the device tree"},
    {"LostCardRemovedByTheOperator", {"UPS-solo"},
     [](Non_Cluster& t) {
       card(t, "UPS-solo").setConnStatus(NotConnected);
       t.removeNode("UPS-solo");
     },
     "UPS-solo removed from the device tree"},
    {"EventNoLongerAccepted", {"UPS-solo"}, [](Non_Cluster&) { accepted_events->set(AcFail, false); },
     "Ac Fail no longer accepted"},
    {"LostCardsEventNoLongerAccepted", {"UPS-solo"},
     [](Non_Cluster& t) {
       card(t, "UPS-solo").setConnStatus(NotConnected);
       accepted_events->set(AcFail, false);
     },
     "Ac Fail no longer accepted"},
    {"MovedIntoAClusterThatDisagrees", {"UPS-solo"},
     [](Non_Cluster& t) {
       // UPS-a answers Normal, so once UPS-solo joins Rack the cluster holds both Normal and
       // Shutting and no longer asks.
       report_again(card(t, "UPS-a"), Normal);
       t.findCluster("Rack")->attach(&card(t, "UPS-solo"));
     },
     "UPS-solo moved in the device tree"},
    {"ClusterMemberRestored", {"UPS-a", "UPS-b"}, [](Non_Cluster& t) { restore_ac(card(t, "UPS-b")); },
     "UPS-b restored"},
    {"ClusterMemberLostWhileShuttingStillAsks", {"UPS-a", "UPS-b"},
     [](Non_Cluster& t) { card(t, "UPS-b").setConnStatus(NotConnected); }, ""},
    {"ClusterMemberLostWhileNormalComesBackNormal", {"UPS-a"},
     [](Non_Cluster& t) { report_again(card(t, "UPS-b"), Normal); }, "UPS-b reports Normal"},
    {"ClusterMemberComesBackWithAWarning", {"UPS-a"},
     [](Non_Cluster& t) {
       // UPS-b was silent; it comes back Normal with an Overload warning, and the cluster then
       // disagrees with UPS-a.
       report_again(card(t, "UPS-b"), Normal);
       card(t, "UPS-b").setEventStatus(Overload, Warning);
     },
     "UPS-b reports Warning"},
    {"SeveralCauses", {"UPS-solo", "UPS-a", "UPS-b"},
     [](Non_Cluster& t) {
       restore_ac(card(t, "UPS-solo"));
       restore_ac(card(t, "UPS-b"));
     },
     "UPS-solo, UPS-b restored"},
    {"RemovedAndRestored", {"UPS-solo", "UPS-a", "UPS-b"},
     [](Non_Cluster& t) {
       t.removeNode("UPS-solo");
       t.removeNode("UPS-a");
       restore_ac(card(t, "UPS-b"));
     },
     "UPS-b restored; UPS-solo, UPS-a removed from the device tree"},
};

class Released : public ::testing::TestWithParam<ReleaseCase> {
 protected:
  void SetUp() override {
    // Cases can clear AcFail from the accepted events, so TearDown writes every bit back.
    saved_ = accepted_events->bits();
    solo_ = root_.addRemote("UPS-solo", "2993", "", "Master");
    rack_ = root_.addCluster("Rack");
    a_ = rack_->addRemote("UPS-a", "2993", "", "Master");
    b_ = rack_->addRemote("UPS-b", "2993", "", "Master");
    for (Remote* r : {solo_.get(), a_.get(), b_.get()}) {
      r->setConnStatus(Connected);
      for (int code = 0; code < kEventCount; ++code) r->setEventStatus(code, Normal);
    }
  }
  void TearDown() override {
    for (int i = 0; i < kEventCount; ++i) accepted_events->set(i, (saved_ >> i) & 1u);
  }
  uint16_t saved_ = 0;
  Non_Cluster root_{"", nullptr};
  RemotePtr solo_, a_, b_;
  ClusterPtr rack_;
};

TEST_P(Released, SaysWhatBecameOfTheCardsThatAsked) {
  const ReleaseCase& c = GetParam();
  // In a cluster, a member that does not ask is silent (lost while Normal): it has no say.
  for (Remote* r : {a_.get(), b_.get()}) {
    bool asks = false;
    for (const char* n : c.asking) asks = asks || r->name == n;
    if (!asks) r->setConnStatus(NotConnected);
  }
  for (const char* n : c.asking) root_.findRemote(n)->setEventStatus(AcFail, Shutting);
  // Precondition: the listed cards must make the whole tree ask before the change.
  ASSERT_EQ(Shutting, root_.getShutStatus());
  const Verdict since = read_verdict(root_);

  c.change(root_);
  // Passing the earlier verdict is what fills released.
  const Verdict now = read_verdict(root_, &since);
  EXPECT_EQ(c.released, now.released);
  // An empty released string must go with a tree that still asks for a shutdown.
  EXPECT_EQ(*c.released == '\0', root_.getShutStatus() == Shutting);
  EXPECT_EQ(*c.released ? "Shutdown sequence cancelled: " + std::string(c.released)
                        : "Shutdown sequence cancelled: the device tree no longer asks for a shutdown",
            sequence_cancelled_line(now));
}

// Test names come from each case's name.
INSTANTIATE_TEST_SUITE_P(Verdict, Released, ::testing::ValuesIn(kReleaseCases),
                         [](const ::testing::TestParamInfo<ReleaseCase>& i) { return std::string(i.param.name); });

TEST(ScriptEndedLine, StatusOrSignalAndSeconds) {
  EXPECT_EQ("Script /etc/nox/pre.sh ended with status 0 after 3s", script_ended_line("/etc/nox/pre.sh", 0, 3));
  EXPECT_EQ("Script ./x ended with status 2 after 0s", script_ended_line("./x", 2, 0));
  // A negative status is a signal: -9 reads as killed by signal 9.
  EXPECT_EQ("Script ./x was killed by signal 9 after 12s", script_ended_line("./x", -9, 12));
  // A clock set back while it ran gives no negative time.
  EXPECT_EQ("Script ./x ended with status 1 after 0s", script_ended_line("./x", 1, -40));
}

}  // namespace
