// The decision over a real device tree, read as the agent reads it: cards that fail,
// restore, fall silent and report again, reloads of the configuration, a stand-alone card
// and a two-card cluster, through the whole shutdown delay to the power-off or to a cancel.
#include <gtest/gtest.h>

#include <map>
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
  Fail,     // the card's UPS loses utility power; the card reports it
  Restore,  // utility power is back; the card reports it
  Lose,     // the card stops answering and is found silent
  Return,   // a silent card answers again with its UPS's state
  Decide,   // a decision (another card's datagram, a control command)
  Tick,     // `n` seconds of the delay
  Reload,   // the configuration is reloaded, with `change` made to the file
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
Step fail(const char* c) { return {Op::Fail, c}; }
Step restore(const char* c) { return {Op::Restore, c}; }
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
  Lines expected;  // the sequence's start and cancel lines, and "shutdown"
  long action_at;  // seconds from the start of the sequence to the power-off; -1 none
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
};

class DecisionOverTree : public AcceptedEventsTest, public ::testing::WithParamInterface<TreeCase> {
 protected:
  void SetUp() override {
    AcceptedEventsTest::SetUp();
    root_ = load_tree(Change::None, "");
    for (const char* name : {"ups-a", "ups-b"}) {
      if (!root_->findRemote(name)) continue;
      on_battery_[name] = false;
      report(name);
    }
    host_.cfg.set_action(1);
    host_.cfg.set_shut_delay(kDelay);
    host_.cfg.set_cancel_if(GetParam().cancel_if);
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
    if (s.change == Change::Settings) {
      host_.cfg.set_shut_delay(600);
      host_.cfg.set_cancel_if(!host_.cfg.cancel_if());
      host_.cfg.set_action(0);
    }
    seq_.keep_settings(std::move(previous));
  }

  // The card's notification: connected, with its UPS's state.
  void report(const char* name) {
    Remote* r = root_->findRemote(name);
    r->setConnStatus(Connected);
    for (int code = 0; code < kEventCount; ++code) r->setEventStatus(code, Normal);
    r->setEventStatus(AcFail, on_battery_[name] ? Shutting : Normal);
  }

  // As the agent reads the tree: the verdict against what asked for the running sequence.
  void decide() {
    seq_.cluster_shutdown_check([this] {
      host_.verdict_now = read_verdict(*root_, seq_.standing());
      return root_->getShutStatus();
    });
    if (seq_.in_sequence() && started_at_ < 0) started_at_ = clock_.now();
  }

  void run(const Step& s) {
    Remote* r = root_->findRemote(s.card);
    switch (s.op) {
      case Op::Fail:
      case Op::Restore:
        on_battery_[s.card] = s.op == Op::Fail;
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
  std::map<std::string, bool> on_battery_;
  std::time_t started_at_ = -1;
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
    if (l.rfind("log:Shutdown sequence", 0) == 0) seen.push_back(l);
    if (l == "shutdown") {
      seen.push_back(l);
      action_at = static_cast<long>(clock_.now() - started_at_);
    }
  }
  EXPECT_EQ(seen, c.expected);
  EXPECT_EQ(action_at, c.action_at);
  EXPECT_EQ(journal_.count("log:Restore from shutdown sequence"), journal_.count("push:shut_seq:0"));
}

INSTANTIATE_TEST_SUITE_P(Decision, DecisionOverTree, ::testing::ValuesIn(kTreeCases),
                         [](const ::testing::TestParamInfo<TreeCase>& i) { return std::string(i.param.name); });

}  // namespace
