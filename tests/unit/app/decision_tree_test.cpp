// The decision over a real device tree, read as the agent reads it: cards that fail,
// restore, fall silent and report again, events with delays of their own, reloads of the
// configuration, an operator's cancel; a stand-alone card and a two-card cluster, through
// the whole shutdown delay to the power-off or to a cancel.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "logger/verdict.h"
#include "model/accepted_guard.h"
#include "model/tree.h"
#include "sequence_fakes.h"

using namespace seqtest;

namespace {

constexpr uint32_t kDelay = 30;

enum class Shape {
  StandAlone,  // ups-a below the root
  Pair,        // cluster rack of ups-a and ups-b
};

enum class Op {
  Fail,     // the card's UPS has event `n` (utility failure unless said); the card reports it
  Restore,  // event `n` is over; the card reports it
  Lose,     // the card stops answering and is found silent
  Return,   // a silent card answers again with its UPS's state
  Decide,   // a decision (another card's datagram, a control command)
  Tick,     // `n` seconds of the delay
  Reload,   // the configuration is reloaded, with `change` made to the file
  Cancel,   // an operator cancels over the control channel
};

enum class Change {
  None,
  Settings,  // ShutDelay 600, CancelIf the other way, Action 0
  Port,      // `card` gets another port
  Drop,      // `card` is no longer in the file
};

struct Step {
  Op op;
  const char* card = "";
  int n = 1;
  Change change = Change::None;
};
Step fail(const char* c, int event = AcFail) { return {Op::Fail, c, event}; }
Step restore(const char* c, int event = AcFail) { return {Op::Restore, c, event}; }
Step low(const char* c) { return fail(c, BatteryLow); }
const Step cancel{Op::Cancel};
Step lose(const char* c) { return {Op::Lose, c}; }
Step back(const char* c) { return {Op::Return, c}; }
const Step decide{Op::Decide};
Step ticks(int n) { return {Op::Tick, "", n}; }
Step reload(Change change = Change::None, const char* card = "") { return {Op::Reload, card, 1, change}; }

struct TreeCase {
  const char* name;
  Shape shape;
  bool cancel_if;
  std::vector<Step> steps;
  Lines expected;  // the sequence's start, cut and cancel lines, and "shutdown"
  long action_at;  // seconds from the start of the last sequence to the power-off; -1 none
  std::vector<std::pair<int, uint32_t>> delays = {};  // event delays other than the defaults
};
void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

const char* const kStartedA = "log:Shutdown sequence started by remote ups-a (Ac Fail); action Shutdown, delay 30s";
const char* const kStartedRackA = "log:Shutdown sequence started by cluster rack (ups-a: Ac Fail); action Shutdown, delay 30s";
const char* const kStartedRack =
    "log:Shutdown sequence started by cluster rack (ups-a: Ac Fail; ups-b: Ac Fail); action Shutdown, delay 30s";

const TreeCase kTreeCases[] = {
    // A stand-alone card.
    {"StandAloneLostWhileShuttingKeepsTheSequence", Shape::StandAlone, true,
     {fail("ups-a"), decide, ticks(10), lose("ups-a"), decide, ticks(5), decide}, {kStartedA, "shutdown"}, 30},
    {"StandAloneLostWhileShuttingThenReportsItsRestoration", Shape::StandAlone, true,
     {fail("ups-a"), decide, ticks(10), lose("ups-a"), decide, restore("ups-a"), back("ups-a"), decide},
     {kStartedA, "log:Shutdown sequence cancelled: ups-a restored"}, -1},
    {"StandAloneLostWhileShuttingReturnsStillFailing", Shape::StandAlone, true,
     {fail("ups-a"), decide, ticks(10), lose("ups-a"), decide, back("ups-a"), decide}, {kStartedA, "shutdown"}, 30},
    {"StandAloneLostWhileNormalHasNoSay", Shape::StandAlone, true,
     {lose("ups-a"), decide, fail("ups-a"), decide, ticks(40), decide}, {}, -1},
    {"StandAloneLostWhileNormalReturnsFailing", Shape::StandAlone, true,
     {lose("ups-a"), decide, fail("ups-a"), back("ups-a"), decide}, {kStartedA, "shutdown"}, 30},
    {"StandAloneRestorationWithoutCancelIfGoesOn", Shape::StandAlone, false,
     {fail("ups-a"), decide, ticks(10), lose("ups-a"), decide, restore("ups-a"), back("ups-a"), decide},
     {kStartedA, "shutdown"}, 30},

    // A cluster of two: it asks only when every member that has a say asks.
    {"PairBothShuttingOneLostKeepsTheSequence", Shape::Pair, true,
     {fail("ups-a"), fail("ups-b"), decide, ticks(10), lose("ups-b"), decide, ticks(5), decide},
     {kStartedRack, "shutdown"}, 30},
    {"PairBothLostWhileShuttingKeepTheSequence", Shape::Pair, true,
     {fail("ups-a"), fail("ups-b"), decide, lose("ups-a"), lose("ups-b"), decide}, {kStartedRack, "shutdown"}, 30},
    {"PairMemberLostWhileShuttingReturnsRestored", Shape::Pair, true,
     {fail("ups-a"), fail("ups-b"), decide, ticks(10), lose("ups-b"), decide, restore("ups-b"), back("ups-b"),
      decide},
     {kStartedRack, "log:Shutdown sequence cancelled: ups-b restored"}, -1},
    {"PairOneShuttingOneNormalIsNoVerdict", Shape::Pair, true, {fail("ups-a"), decide, ticks(40), decide}, {}, -1},
    {"PairMemberLostWhileNormalLeavesTheOtherToDecide", Shape::Pair, true,
     {fail("ups-a"), decide, lose("ups-b"), decide}, {kStartedRackA, "shutdown"}, 30},
    {"PairMemberLostWhileNormalReturnsNormal", Shape::Pair, true,
     {fail("ups-a"), lose("ups-b"), decide, ticks(10), back("ups-b"), decide},
     {kStartedRackA, "log:Shutdown sequence cancelled: ups-b reports Normal"}, -1},
    {"PairMemberLostWhileNormalReturnsFailing", Shape::Pair, true,
     {fail("ups-a"), lose("ups-b"), decide, ticks(10), fail("ups-b"), back("ups-b"), decide},
     {kStartedRackA, "shutdown"}, 30},

    // A reload during the delay: the sequence runs on with what it began with.
    {"StandAloneReloadDuringTheDelayGoesOn", Shape::StandAlone, true,
     {fail("ups-a"), decide, ticks(22), reload(), decide, ticks(2), decide}, {kStartedA, "shutdown"}, 30},
    {"StandAloneReloadWithNewSettingsNeitherRestartsNorLengthens", Shape::StandAlone, true,
     {fail("ups-a"), decide, ticks(22), reload(Change::Settings), decide, ticks(2), decide},
     {kStartedA, "shutdown"}, 30},
    {"StandAloneReloadKeepsTheCancelIfItBeganWith", Shape::StandAlone, true,
     {fail("ups-a"), decide, ticks(10), reload(Change::Settings), restore("ups-a"), decide},
     {kStartedA, "log:Shutdown sequence cancelled: ups-a restored"}, -1},
    {"StandAloneReloadTurningCancelIfOnCancelsNothing", Shape::StandAlone, false,
     {fail("ups-a"), decide, ticks(10), reload(Change::Settings), restore("ups-a"), decide},
     {kStartedA, "shutdown"}, 30},
    {"StandAloneReloadOfALostCardGoesOn", Shape::StandAlone, true,
     {fail("ups-a"), decide, ticks(10), lose("ups-a"), reload(), decide}, {kStartedA, "shutdown"}, 30},
    {"StandAloneReloadChangingTheCardsPortKeepsItsLastWord", Shape::StandAlone, true,
     {fail("ups-a"), decide, ticks(10), reload(Change::Port, "ups-a"), decide, ticks(5), back("ups-a"), decide},
     {kStartedA, "shutdown"}, 30},
    {"StandAloneReloadDroppingTheCardLetsItGo", Shape::StandAlone, true,
     {fail("ups-a"), decide, ticks(10), reload(Change::Drop, "ups-a"), decide},
     {kStartedA, "log:Shutdown sequence cancelled: ups-a removed from the device tree"}, -1},
    {"PairReloadDuringTheDelayGoesOn", Shape::Pair, true,
     {fail("ups-a"), fail("ups-b"), decide, ticks(10), lose("ups-b"), reload(Change::Settings), decide, ticks(5),
      decide},
     {kStartedRack, "shutdown"}, 30},
    {"PairReloadChangingAMembersPortKeepsItsLastWord", Shape::Pair, true,
     {fail("ups-a"), fail("ups-b"), decide, ticks(10), reload(Change::Port, "ups-b"), decide},
     {kStartedRack, "shutdown"}, 30},
    {"PairReloadDroppingTheMemberThatDisagreesLetsTheOtherDecide", Shape::Pair, true,
     {fail("ups-a"), decide, reload(Change::Drop, "ups-b"), decide}, {kStartedRackA, "shutdown"}, 30},

    // Events with delays of their own cut the running delay, never lengthen it.
    {"StandAloneLowBatteryCutsTheDelayToZero", Shape::StandAlone, false,
     {fail("ups-a"), decide, ticks(6), low("ups-a"), decide},
     {kStartedA, "log:shutdown delay cut to 0 s: BatteryLow from ups-a", "shutdown"}, 6},
    {"StandAloneLowBatteryStartsWithoutDelay", Shape::StandAlone, true, {low("ups-a"), decide},
     {"log:Shutdown sequence started by remote ups-a (Battery Low); action Shutdown, delay 30s",
      "log:shutdown delay cut to 0 s: BatteryLow from ups-a", "shutdown"},
     0},
    {"StandAloneOwnDelayCutsAtTheStart", Shape::StandAlone, true, {fail("ups-a"), decide},
     {kStartedA, "log:shutdown delay cut to 12 s: AcFail from ups-a", "shutdown"}, 12, {{AcFail, 12}}},
    {"StandAloneOwnDelayCutsWhatIsLeft", Shape::StandAlone, true, {fail("ups-a"), decide, ticks(10), fail("ups-a", WSS), decide},
     {kStartedA, "log:shutdown delay cut to 5 s: WSS from ups-a", "shutdown"}, 15, {{WSS, 5}}},
    {"StandAloneLongerOwnDelayNeverLengthens", Shape::StandAlone, true,
     {fail("ups-a"), decide, ticks(25), fail("ups-a", WSS), decide}, {kStartedA, "shutdown"}, 30, {{WSS, 20}}},
    {"StandAloneEventFollowingShutDelayCutsNothing", Shape::StandAlone, true,
     {fail("ups-a"), decide, ticks(5), low("ups-a"), decide}, {kStartedA, "shutdown"}, 30,
     {{BatteryLow, NOXConfig::kFollowShutDelay}}},
    {"StandAloneUnacceptedEventCutsNothing", Shape::StandAlone, true,
     {fail("ups-a"), decide, ticks(5), fail("ups-a", Overload), decide}, {kStartedA, "shutdown"}, 30, {{Overload, 0}}},
    {"StandAloneRestorationOfTheEventThatCutKeepsTheCut", Shape::StandAlone, false,
     {fail("ups-a"), decide, ticks(5), fail("ups-a", WSS), decide, restore("ups-a", WSS), decide},
     {kStartedA, "log:shutdown delay cut to 3 s: WSS from ups-a", "shutdown"}, 8, {{WSS, 3}}},
    {"StandAloneLowBatteryAfterAnOperatorsCancelStartsWithoutDelay", Shape::StandAlone, true,
     {fail("ups-a"), decide, ticks(5), cancel, decide, ticks(5), low("ups-a"), decide},
     {kStartedA, "log:Shutdown sequence cancelled over the control channel by uid 0",
      "log:Shutdown sequence started by remote ups-a (Ac Fail, Battery Low); action Shutdown, delay 30s",
      "log:shutdown delay cut to 0 s: BatteryLow from ups-a", "shutdown"},
     0},
    {"PairMemberLowBatteryCountsOnlyOnceTheClusterAsks", Shape::Pair, true,
     {fail("ups-a"), low("ups-a"), decide, ticks(40), fail("ups-b"), decide},
     {"log:Shutdown sequence started by cluster rack (ups-a: Ac Fail, Battery Low; ups-b: Ac Fail); action "
      "Shutdown, delay 30s",
      "log:shutdown delay cut to 0 s: BatteryLow from ups-a", "shutdown"},
     0},
    {"PairMemberLowBatteryCutsTheRunningDelay", Shape::Pair, true,
     {fail("ups-a"), fail("ups-b"), decide, ticks(10), lose("ups-a"), low("ups-b"), decide},
     {kStartedRack, "log:shutdown delay cut to 0 s: BatteryLow from ups-b", "shutdown"}, 10},
    {"PairLostMembersLastWordCutsWithItsLowBattery", Shape::Pair, true,
     {fail("ups-a"), fail("ups-b"), decide, ticks(10), low("ups-a"), lose("ups-a"), decide},
     {kStartedRack, "log:shutdown delay cut to 0 s: BatteryLow from ups-a", "shutdown"}, 10},
};

class DecisionOverTree : public AcceptedEventsTest, public ::testing::WithParamInterface<TreeCase> {
 protected:
  void SetUp() override {
    AcceptedEventsTest::SetUp();
    root_ = load_tree(Change::None, "");
    for (const char* name : {"ups-a", "ups-b"})
      if (root_->findRemote(name)) report(name);
    host_.cfg.set_action(1);
    host_.cfg.set_shut_delay(kDelay);
    host_.cfg.set_cancel_if(GetParam().cancel_if);
    for (const auto& [code, seconds] : GetParam().delays) host_.cfg.set_event_delay(code, seconds);
    host_.has_verdict = true;
  }

  // The tree as the file describes it, with `change` made to `card`.
  std::shared_ptr<Non_Cluster> load_tree(Change change, const std::string& card) const {
    auto root = std::make_shared<Non_Cluster>("", nullptr);
    Cluster* parent = root.get();
    if (GetParam().shape == Shape::Pair) parent = root->addCluster("rack").get();
    for (const char* name : GetParam().shape == Shape::Pair ? std::vector<const char*>{"ups-a", "ups-b"}
                                                            : std::vector<const char*>{"ups-a"}) {
      if (change == Change::Drop && card == name) continue;
      parent->addRemote(name, change == Change::Port && card == name ? "3000" : "2993", "m", "Master");
    }
    return root;
  }

  // As the agent reloads: the new tree takes over the cards that stayed, the running
  // sequence keeps the settings it began with.
  void reload(const Step& s) {
    std::shared_ptr<Non_Cluster> fresh = load_tree(s.change, s.card);
    keep_known_remotes(*root_, *fresh);
    root_ = fresh;
    auto previous = std::make_unique<NOXConfig>("test-host");
    previous->set_action(host_.cfg.action());
    previous->set_shut_delay(host_.cfg.shut_delay());
    previous->set_cancel_if(host_.cfg.cancel_if());
    for (int code = 0; code < kEventCount; ++code) previous->set_event_delay(code, host_.cfg.event_delay(code));
    if (s.change == Change::Settings) {
      host_.cfg.set_shut_delay(600);
      host_.cfg.set_cancel_if(!host_.cfg.cancel_if());
      host_.cfg.set_action(0);
    }
    seq_.keep_settings(std::move(previous));
  }

  // The card's notification: connected, with its UPS's state. As the agent does, a newly
  // reported shutting event ends the hold of an operator's cancel.
  void report(const char* name) {
    Remote* r = root_->findRemote(name);
    r->setConnStatus(Connected);
    for (int code = 0; code < kEventCount; ++code) {
      const bool on = active_[name].count(code) != 0;
      if (on && r->events.getRawStatus(code) != Shutting && accepted_events->test(code)) seq_.note_new_shutting();
      r->setEventStatus(code, on ? Shutting : Normal);
    }
  }

  // As the agent reads the tree: the verdict against what asked for the running sequence.
  void decide() {
    seq_.cluster_shutdown_check([this] {
      host_.verdict_now = read_verdict(*root_, seq_.standing());
      return root_->getShutStatus();
    });
    if (seq_.in_sequence() && !was_in_sequence_) started_at_ = clock_.now();
    was_in_sequence_ = seq_.in_sequence();
  }

  void run(const Step& s) {
    Remote* r = root_->findRemote(s.card);
    switch (s.op) {
      case Op::Fail:
      case Op::Restore:
        if (s.op == Op::Fail)
          active_[s.card].insert(s.n);
        else
          active_[s.card].erase(s.n);
        if (r->getConnStatus() == Connected) report(s.card);  // a silent card tells nobody
        break;
      case Op::Lose: r->setConnStatus(NotConnected); break;
      case Op::Return: report(s.card); break;
      case Op::Decide: decide(); break;
      case Op::Tick:
        for (int i = 0; i < s.n && driver_.delay_on; ++i) {
          clock_.advance(1);
          seq_.on_delay_timer();
        }
        break;
      case Op::Reload: reload(s); break;
      case Op::Cancel:
        seq_.cancel(0);
        was_in_sequence_ = seq_.in_sequence();
        break;
    }
  }

  Journal journal_;
  FakeClock clock_;
  ScopedClock scoped_clock_{&clock_};
  Recorders rec_{journal_, &clock_};
  FakeHost host_{journal_, &rec_.shutter};
  FakeDriver driver_{journal_, clock_};
  ShutdownSequence seq_{host_, driver_};
  std::shared_ptr<Non_Cluster> root_;
  std::map<std::string, std::set<int>> active_;  // each card's UPS: its events
  std::time_t started_at_ = -1;
  bool was_in_sequence_ = false;
};

TEST_P(DecisionOverTree, EndsAsTheCardsSay) {
  const TreeCase& c = GetParam();
  for (const Step& s : c.steps) run(s);
  // Whatever is left of the delay runs out.
  while (driver_.delay_on) {
    clock_.advance(1);
    seq_.on_delay_timer();
  }
  Lines seen;
  long action_at = -1;
  for (const auto& l : journal_.lines) {
    if (l.rfind("log:Shutdown sequence", 0) == 0 || l.rfind("log:shutdown delay cut", 0) == 0) seen.push_back(l);
    if (l == "shutdown") {
      seen.push_back(l);
      action_at = static_cast<long>(clock_.now() - started_at_);
    }
  }
  EXPECT_EQ(seen, c.expected);
  EXPECT_EQ(action_at, c.action_at);
  // Every cancel is told to the users.
  std::size_t told = 0;
  for (const auto& l : journal_.lines) told += l.rfind("announce_cancel:", 0) == 0;
  EXPECT_EQ(told, journal_.count("push:shut_seq:0"));
}

INSTANTIATE_TEST_SUITE_P(Decision, DecisionOverTree, ::testing::ValuesIn(kTreeCases),
                         [](const ::testing::TestParamInfo<TreeCase>& i) { return std::string(i.param.name); });

}  // namespace
