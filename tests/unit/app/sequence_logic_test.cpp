// The shutdown decision and sequence as a state machine: fake clock, fake timers, fake
// shutter and message output; every step checked in order.
#include <gtest/gtest.h>

#include <tuple>

#include "service_state.h"
#include "model/events.h"
#include "shutdown/sequence_facts.h"
#include "sequence_fakes.h"

using namespace seqtest;

namespace {

const char* const kEnterDecision = "log:Cluster shutdown check decide to enter shutdown sequence";
const char* const kRestoreDecision = "log:Cluster shutdown check decide to restore from shutdown sequence";
const char* const kStopAtBegin = "log:Stop commnunication at the beginning of shutdown delay";
const char* const kStopAtEnd = "log:Stop commnunication at the end of shutdown sequence";

enum class ScriptKind { None, File, Empty, Directory, WithArgument, NotExecutable, NotStarted, EndsWhileStarting };

// Settings and outcomes of one run, changed from the defaults by chained calls.
struct Plan {
  int action = 1;
  bool cancel_if = false;
  uint32_t delay = 0;
  bool enable_script = false;
  uint32_t max_time = 60;
  ScriptKind script = ScriptKind::None;
  int ends_after = -1;  // the script ends after this many ticks of its period; -1 never
  bool shutdown_ok = true;
  bool sleep_ok = true;

  Plan act(int a) const { Plan s = *this; s.action = a; return s; }
  Plan cancel(bool c) const { Plan s = *this; s.cancel_if = c; return s; }
  Plan wait(uint32_t d) const { Plan s = *this; s.delay = d; return s; }
  Plan script_of(ScriptKind k, uint32_t max, int ends = -1) const {
    Plan s = *this;
    s.enable_script = true;
    s.script = k;
    s.max_time = max;
    s.ends_after = ends;
    return s;
  }
  Plan shutdown_fails() const { Plan s = *this; s.shutdown_ok = false; return s; }
  Plan sleep_fails() const { Plan s = *this; s.sleep_ok = false; return s; }
};

class SequenceTest : public ::testing::Test {
 protected:
  SequenceTest() {
    script_file_ = dir_.write("shut down.sh", "#!/bin/sh\nexit 0\n");
    script_dir_ = dir_.mkdir("scripts");
    plain_file_ = dir_.write("plain.sh", "#!/bin/sh\nexit 0\n", false);
  }

  void apply(const Plan& s) {
    NOXConfig& cfg = host_.cfg;
    cfg.set_action(s.action);
    cfg.set_cancel_if(s.cancel_if);
    cfg.set_shut_delay(s.delay);
    cfg.set_enable_script(s.enable_script);
    cfg.set_max_script_time(s.max_time);
    switch (s.script) {
      case ScriptKind::None:
      case ScriptKind::Empty: cfg.set_script(""); break;
      case ScriptKind::Directory: cfg.set_script(script_dir_); break;
      case ScriptKind::NotExecutable: cfg.set_script(plain_file_); break;
      case ScriptKind::WithArgument: cfg.set_script(script_file_ + " --now"); break;
      case ScriptKind::File:
      case ScriptKind::NotStarted:
      case ScriptKind::EndsWhileStarting: cfg.set_script(script_file_); break;
    }
    driver_.launch_ok = s.script != ScriptKind::NotStarted;
    if (s.script == ScriptKind::EndsWhileStarting) driver_.during_launch = [this] { seq_.on_script_terminated(); };
    rec_.shutter.shutdown_ok = s.shutdown_ok;
    rec_.shutter.sleep_ok = s.sleep_ok;
  }

  void check() {
    seq_.cluster_shutdown_check([this] { return root_; });
  }

  // Delivers one-second ticks until no timer runs; the script ends after `ends_after`
  // ticks of its period.
  void run_out(int ends_after = -1) {
    int script_ticks = 0;
    for (int guard = 0; guard < 500; ++guard) {
      if (driver_.delay_on) {
        clock_.advance(1);
        seq_.on_delay_timer();
      } else if (driver_.script_on) {
        if (script_ticks == ends_after) {
          seq_.on_script_terminated();
        } else {
          clock_.advance(1);
          ++script_ticks;
          seq_.on_script_timer();
        }
      } else {
        return;
      }
    }
    FAIL() << "a timer never stopped";
  }

  // Expected lines may name the script file as $S, the directory as $D and the file
  // without execute permission as $N.
  Lines expand(Lines lines) const {
    for (auto& l : lines) {
      for (const auto& [mark, text] : {std::pair<const char*, const std::string*>{"$S", &script_file_},
                                        {"$D", &script_dir_}, {"$N", &plain_file_}}) {
        const auto at = l.find(mark);
        if (at != std::string::npos) l.replace(at, 2, *text);
      }
    }
    return lines;
  }

  TempDir dir_;
  std::string script_file_;
  std::string script_dir_;
  std::string plain_file_;
  Journal journal_;
  FakeClock clock_;
  ScopedClock scoped_clock_{&clock_};
  Recorders rec_{journal_, &clock_};
  FakeHost host_{journal_, &rec_.shutter};
  FakeDriver driver_{journal_, clock_};
  ShutdownSequence seq_{host_, driver_};
  int root_ = Shutting;
};

// ---------------------------------------------------------------------------------------
// Whole sequences, from a Shutting tree to the end of the protective action.

struct RunCase {
  const char* name;
  Plan setup;
  Lines expected;  // after the entry lines common to every case
};
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

// The entry lines: the decision, the line that explains it, the sequence's start.
Lines entry(int action, uint32_t delay) {
  return {kEnterDecision,
          "log:Shutdown sequence started; action " + std::string(action == 2 ? "Sleep" : "Shutdown") + ", delay " +
              std::to_string(delay) + "s",
          "log:Enter shutdown sequence", "push:shut_seq:1"};
}
const Lines kShutdown = {"push:shut_seq:4", "flush_pushes", "log:System start Shutdown", "shutdown", "exit_main_loop"};
const Lines kSleep = {"push:shut_seq:4", "flush_pushes", "log:System start Sleep", "sleep", "pause:2000", "discard_datagrams"};

Lines cat(std::initializer_list<Lines> parts) {
  Lines all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const Plan base;

const RunCase kRunCases[] = {
    // The cards are heard through the delay whatever CancelIf says: an event may cut it.
    {"ShutdownWithoutCancelListensUntilTheDelayEnds", base.act(1).cancel(false).wait(2),
     cat({{"announce_delay:1,2", "push:shut_seq:21", "push:shut_seq:20", "stop_comm", kStopAtEnd, "release_script"},
          kShutdown})},
    {"ShutdownWithCancelListensUntilTheDelayEnds", base.act(1).cancel(true).wait(2),
     cat({{"announce_delay:1,2", "push:shut_seq:21", "push:shut_seq:20", "stop_comm", kStopAtEnd, "release_script"},
          kShutdown})},
    {"NoDelayGoesStraightToTheScriptPeriod", base.act(1).cancel(true).wait(0),
     cat({{"stop_comm", kStopAtBegin, "release_script"}, kShutdown})},
    {"SleepNeverStopsListening", base.act(2).cancel(false).wait(1),
     cat({{"announce_delay:2,1", "push:shut_seq:20", "release_script"}, kSleep})},
    {"FailedSleepFallsBackToPowerOff", base.act(2).wait(1).sleep_fails(),
     cat({{"announce_delay:2,1", "push:shut_seq:20", "release_script"},
          kSleep,
          {"log:Sleep fail, system is about to shutdown", "shutdown", "exit_main_loop"}})},
    {"FailedPowerOffIsReportedAndTheAgentStillStops", base.act(1).wait(0).shutdown_fails(),
     cat({{"stop_comm", kStopAtBegin, "release_script"}, kShutdown, {"log:Execute protect action failed"}})},
    {"ScriptOutlivingItsPeriodIsCutOffAfterItsTicks", base.act(1).script_of(ScriptKind::File, 3),
     cat({{"stop_comm", kStopAtBegin, "launch:$S", "log:Execute script: $S", "announce_script:1,3", "push:shut_seq:33",
           "push:shut_seq:32", "push:shut_seq:31", "log:Script $S still running at its limit of 3s; the protective action follows", "kill_script"},
          kShutdown,
          {"log:Execute script period forcely ended"}})},
    {"ScriptEndingEarlyEndsThePeriodAtOnce", base.act(1).script_of(ScriptKind::File, 60, 1),
     cat({{"stop_comm", kStopAtBegin, "launch:$S", "log:Execute script: $S", "announce_script:1,60",
           "push:shut_seq:360"},
          kShutdown})},
    {"ScriptEnabledWithoutTimeIsNotRun", base.act(1).script_of(ScriptKind::File, 0),
     cat({{"stop_comm", kStopAtBegin, "release_script"}, kShutdown})},
    {"EmptyScriptIsRefusedWithOneLine", base.act(1).script_of(ScriptKind::Empty, 60),
     cat({{"stop_comm", kStopAtBegin, "log:Script cannot be run: no script is set"}, kShutdown})},
    {"ScriptThatIsADirectoryIsRefusedWithOneLine", base.act(1).script_of(ScriptKind::Directory, 60),
     cat({{"stop_comm", kStopAtBegin, "log:Script $D cannot be run: not a regular file"}, kShutdown})},
    {"ScriptWithAnArgumentIsRefusedWithOneLine", base.act(1).script_of(ScriptKind::WithArgument, 60),
     cat({{"stop_comm", kStopAtBegin, "log:Script $S --now cannot be run: not found"}, kShutdown})},
    {"ScriptThatIsNotExecutableIsRefusedWithOneLine", base.act(1).script_of(ScriptKind::NotExecutable, 60),
     cat({{"stop_comm", kStopAtBegin, "log:Script $N cannot be run: not executable"}, kShutdown})},
    {"ScriptThatCannotStartEndsThePeriodAtOnce", base.act(1).script_of(ScriptKind::NotStarted, 60),
     cat({{"stop_comm", kStopAtBegin, "launch:$S", "log:Execute script: $S", "announce_script:1,60"}, kShutdown})},
    {"ScriptEndingWhileBeingStartedEndsThePeriodAtOnce", base.act(1).script_of(ScriptKind::EndsWhileStarting, 60),
     cat({{"stop_comm", kStopAtBegin, "launch:$S", "log:Execute script: $S", "announce_script:1,60"}, kShutdown})},
    {"SleepWithCancelDelayAndScript", base.act(2).cancel(true).wait(2).script_of(ScriptKind::File, 2),
     cat({{"announce_delay:2,2", "push:shut_seq:21", "push:shut_seq:20", "launch:$S", "log:Execute script: $S",
           "announce_script:2,2", "push:shut_seq:32", "push:shut_seq:31",
           "log:Script $S still running at its limit of 2s; the protective action follows", "kill_script"},
          kSleep,
          {"log:Execute script period forcely ended"}})},
};

class SequenceRun : public SequenceTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(SequenceRun, StepsInOrder) {
  const RunCase& c = GetParam();
  apply(c.setup);
  check();
  run_out(c.setup.ends_after);
  EXPECT_EQ(journal_.lines, expand(cat({entry(c.setup.action, c.setup.delay), c.expected})));
  EXPECT_FALSE(driver_.delay_on);
  EXPECT_FALSE(driver_.script_on);
  EXPECT_FALSE(seq_.delay_running());
  // Shutdown ends the agent in the sequence; only a working Sleep brings it back to watching.
  EXPECT_EQ(seq_.in_sequence(), !(c.setup.action == 2 && c.setup.sleep_ok));

  // A script that ends after its period changes nothing.
  const std::size_t before = journal_.lines.size();
  seq_.on_script_terminated();
  EXPECT_EQ(journal_.lines.size(), before);
}

INSTANTIATE_TEST_SUITE_P(Sequence, SequenceRun, ::testing::ValuesIn(kRunCases),
                         [](const ::testing::TestParamInfo<RunCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------
// The decision in each state.

enum class State { Watching, Delay, ScriptPeriod };

struct DecisionCase {
  const char* name;
  State state;
  int action;
  bool cancel_if;
  int root;
  Lines expected;
};
void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }

const Lines kEnters = cat({entry(1, 30), {"announce_delay:1,30"}});
const Lines kEntersSleep = cat({entry(2, 30), {"announce_delay:2,30"}});
const char* const kCancelledLine = "log:Shutdown sequence cancelled: the device tree no longer asks for a shutdown";
const char* const kToldCancelled = "announce_cancel:1,cancelled: the device tree no longer asks for a shutdown";
const Lines kRestores = {kRestoreDecision, "log:Restore from shutdown sequence", kCancelledLine, "push:shut_seq:0",
                         kToldCancelled};

const DecisionCase kDecisionCases[] = {
    {"ReportOnlyNeverEnters", State::Watching, 0, true, Shutting, {}},
    {"UnknownActionNeverEnters", State::Watching, 3, true, Shutting, {}},
    {"NegativeActionNeverEnters", State::Watching, -1, true, Shutting, {}},
    {"NormalTreeDoesNotEnter", State::Watching, 1, true, Normal, {}},
    {"WarningTreeDoesNotEnter", State::Watching, 1, true, Warning, {}},
    {"UnknownTreeDoesNotEnter", State::Watching, 1, true, Unknown, {}},
    {"ShuttingTreeEntersForShutdown", State::Watching, 1, true, Shutting, kEnters},
    {"ShuttingTreeEntersForSleep", State::Watching, 2, true, Shutting, kEntersSleep},
    {"RestorationDuringDelayCancels", State::Delay, 1, true, Normal, kRestores},
    {"WarningDuringDelayCancels", State::Delay, 1, true, Warning, kRestores},
    {"SilentTreeDuringDelayCancels", State::Delay, 1, true, Unknown, kRestores},
    {"StillShuttingDuringDelayGoesOn", State::Delay, 1, true, Shutting, {}},
    {"RestorationWithoutCancelIfGoesOn", State::Delay, 1, false, Normal, {}},
    {"RestorationDuringScriptPeriodGoesOn", State::ScriptPeriod, 1, true, Normal, {}},
};

class Decision : public SequenceTest, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(Decision, TakesTheRightTurn) {
  const DecisionCase& c = GetParam();
  Plan s = base.act(c.action).cancel(c.cancel_if).wait(30);
  if (c.state == State::ScriptPeriod) s = s.wait(0).script_of(ScriptKind::File, 60);
  apply(s);
  if (c.state != State::Watching) {
    check();
    ASSERT_TRUE(seq_.in_sequence());
    ASSERT_EQ(seq_.delay_running(), c.state == State::Delay);
    ASSERT_EQ(driver_.script_on, c.state == State::ScriptPeriod);
  }
  // Communication is not the point here; filter it out of the story.
  journal_.lines.clear();
  root_ = c.root;
  check();
  Lines seen;
  for (const auto& l : journal_.lines)
    if (l != "stop_comm" && l != kStopAtBegin) seen.push_back(l);
  EXPECT_EQ(seen, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Sequence, Decision, ::testing::ValuesIn(kDecisionCases),
                         [](const ::testing::TestParamInfo<DecisionCase>& i) { return std::string(i.param.name); });

TEST_F(SequenceTest, RestoreStopsTheCountdownAndWatchesAgain) {
  apply(base.act(1).cancel(true).wait(30));
  check();
  clock_.advance(1);
  seq_.on_delay_timer();
  root_ = Normal;
  check();
  EXPECT_FALSE(seq_.in_sequence());
  EXPECT_FALSE(seq_.delay_running());
  EXPECT_FALSE(driver_.delay_on);
  EXPECT_EQ(journal_.count("stop_comm"), 0u);
  EXPECT_EQ(journal_.count("start_comm"), 0u);  // communication was never off

  // A stray tick after the cancel counts nothing down.
  const std::size_t before = journal_.lines.size();
  seq_.on_delay_timer();
  EXPECT_EQ(journal_.lines.size(), before);

  root_ = Shutting;
  check();
  EXPECT_TRUE(seq_.in_sequence());
  EXPECT_EQ(journal_.count("push:shut_seq:1"), 2u);
}

// CancelIf switched on (over the control channel) during a delay that began without it: the
// cards were heard all along, so the restoration cancels, and communication stays as it was.
TEST_F(SequenceTest, CancelIfSwitchedOnDuringTheDelayCancelsOnTheNextRestoration) {
  apply(base.act(1).cancel(false).wait(30));
  check();
  root_ = Normal;
  check();
  EXPECT_TRUE(seq_.in_sequence()) << "without CancelIf a restoration cancels nothing";
  host_.cfg.set_cancel_if(true);
  journal_.lines.clear();
  check();
  EXPECT_EQ(journal_.lines, (Lines{kRestoreDecision, "log:Restore from shutdown sequence", kCancelledLine,
                                   "push:shut_seq:0", kToldCancelled}));
  EXPECT_EQ(journal_.count("stop_comm"), 0u);
}

// The stage the service manager's status line shows.
TEST_F(SequenceTest, StageForTheServiceManagerFollowsTheSequence) {
  EXPECT_EQ("watching", sequence_stage(nullptr));
  EXPECT_EQ("watching", sequence_stage(&seq_));
  apply(base.act(1).cancel(true).wait(1).script_of(ScriptKind::File, 60));
  check();
  EXPECT_EQ("shutdown delay", sequence_stage(&seq_));
  clock_.advance(1);
  seq_.on_delay_timer();
  EXPECT_EQ("script running, 60s left", sequence_stage(&seq_));
  clock_.advance(1);
  seq_.on_script_timer();
  EXPECT_EQ("script running, 59s left", sequence_stage(&seq_));
  seq_.on_script_terminated();
  EXPECT_EQ("protective action", sequence_stage(&seq_));
}

// A reload during a sequence hands it the settings it began with; the next sequence runs
// with the new ones. With nothing running the old settings are not kept.
TEST_F(SequenceTest, SettingsKeptAcrossAReloadLastUntilTheSequenceEnds) {
  const auto settings = [](int action, bool cancel_if, uint32_t delay) {
    auto c = std::make_unique<NOXConfig>("old");
    c->set_action(action);
    c->set_cancel_if(cancel_if);
    c->set_shut_delay(delay);
    return c;
  };
  apply(base.act(1).cancel(true).wait(30));
  seq_.keep_settings(settings(2, false, 5));  // nothing runs: not kept
  check();
  EXPECT_EQ(journal_.count("announce_delay:1,30"), 1u);

  seq_.keep_settings(settings(1, true, 30));
  host_.cfg.set_cancel_if(false);  // the reloaded file says otherwise
  host_.cfg.set_shut_delay(5);
  host_.cfg.set_action(2);
  seq_.keep_settings(settings(2, false, 5));  // a second reload: still what it began with
  root_ = Normal;
  check();
  EXPECT_FALSE(seq_.in_sequence()) << "the CancelIf it began with cancels";
  root_ = Shutting;
  check();
  EXPECT_EQ(journal_.count("announce_delay:2,5"), 1u) << "the next sequence runs with the new settings";
}

// The host's verdict names what started the sequence and, at a cancel, which card restored.
TEST_F(SequenceTest, StartAndCancelLinesNameTheCards) {
  apply(base.act(1).cancel(true).wait(30));
  host_.has_verdict = true;
  host_.verdict_now.reason = "cluster Rack (UPS-a: Ac Fail; UPS-b: Ac Fail)";
  host_.verdict_now.shutting = {"UPS-a", "UPS-b"};
  check();
  EXPECT_EQ(1u, journal_.count("log:Shutdown sequence started by cluster Rack (UPS-a: Ac Fail; UPS-b: Ac Fail); "
                               "action Shutdown, delay 30s"));
  // The host's view moves on while the delay runs, read against what asked.
  EXPECT_EQ(seq_.standing()->reason, "cluster Rack (UPS-a: Ac Fail; UPS-b: Ac Fail)");
  host_.verdict_now = Verdict{};
  host_.verdict_now.shutting = {"UPS-a"};
  host_.verdict_now.released = "UPS-b restored";
  root_ = Warning;
  check();
  EXPECT_FALSE(seq_.in_sequence());
  const long restored = journal_.index_of("log:Restore from shutdown sequence");
  ASSERT_GE(restored, 0);
  EXPECT_EQ("log:Shutdown sequence cancelled: UPS-b restored", journal_.lines.at(static_cast<std::size_t>(restored) + 1));
}

// ---------------------------------------------------------------------------------------
// The delay countdown follows the wall clock, and a clock set back does not stretch it.

struct ClockCase {
  const char* name;
  uint32_t delay;
  std::vector<std::time_t> steps;  // clock change before each tick
  Lines pushes;                    // stage 2 pushes, in order
};
void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

const ClockCase kClockCases[] = {
    {"OneSecondTicks", 3, {1, 1, 1}, {"push:shut_seq:22", "push:shut_seq:21", "push:shut_seq:20"}},
    {"LateTickMayEndBelowZero", 5, {3, 3}, {"push:shut_seq:22", "push:shut_seq:2-1"}},
    {"ClockJumpingForwardEndsTheDelay", 30, {1, 100}, {"push:shut_seq:229", "push:shut_seq:2-71"}},
    {"ClockSetBackStillEndsAfterTheTicks", 3, {1, -3600, 1}, {"push:shut_seq:22", "push:shut_seq:21", "push:shut_seq:20"}},
    {"TickBeforeTheClockMovedCountsOneSecond", 2, {0, 0}, {"push:shut_seq:21", "push:shut_seq:20"}},
};

class DelayClock : public SequenceTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(DelayClock, CountsDown) {
  const ClockCase& c = GetParam();
  apply(base.act(2).wait(c.delay));
  check();
  for (std::time_t step : c.steps) {
    ASSERT_TRUE(driver_.delay_on);
    clock_.advance(step);
    seq_.on_delay_timer();
  }
  EXPECT_FALSE(seq_.delay_running());
  EXPECT_FALSE(driver_.delay_on);
  Lines pushes;
  for (const auto& l : journal_.lines)
    if (l.rfind("push:shut_seq:2", 0) == 0) pushes.push_back(l);
  EXPECT_EQ(pushes, c.pushes);
  EXPECT_EQ(journal_.count("push:shut_seq:4"), 1u);  // the sequence went on
}

INSTANTIATE_TEST_SUITE_P(Sequence, DelayClock, ::testing::ValuesIn(kClockCases),
                         [](const ::testing::TestParamInfo<ClockCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------
// After a Sleep the decision rests for 15 seconds.

struct QuietCase {
  const char* name;
  std::vector<std::time_t> checks;  // seconds after the Sleep action returned, in order
  bool enters_on_last;
};
void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.name; }

const QuietCase kQuietCases[] = {
    {"RightAfterWaking", {0}, false},
    {"AtFifteenSeconds", {15}, false},
    {"AtSixteenSeconds", {16}, true},
    {"QuietThenEnters", {5, 15, 16}, true},
    {"ClockSetBackRestartsTheQuietTime", {-3600, -3600 + 15}, false},
    {"ClockSetBackDoesNotBlockForTheWholeJump", {-3600, -3600 + 16}, true},
};

class SleepQuiet : public SequenceTest, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(SleepQuiet, Decides) {
  const QuietCase& c = GetParam();
  apply(base.act(2).wait(0));
  const std::time_t start = clock_.now();
  check();
  // The host slept 600 s, then the agent paused 2 s before it dropped the queued datagrams.
  ASSERT_FALSE(seq_.in_sequence());
  const std::time_t woke = start + 600 + 2;
  ASSERT_EQ(seq_.last_sleep_time(), woke);
  const long sleep_at = journal_.index_of("sleep");
  EXPECT_LT(sleep_at, journal_.index_of("pause:2000"));
  EXPECT_LT(journal_.index_of("pause:2000"), journal_.index_of("discard_datagrams"));

  for (std::size_t i = 0; i < c.checks.size(); ++i) {
    journal_.lines.clear();
    clock_.set(woke + c.checks[i]);
    check();
    // With no delay and no script an entered sequence runs to its end within the check,
    // so the entry shows in what was pushed, not in the flags.
    const bool last = i + 1 == c.checks.size();
    EXPECT_EQ(journal_.count("push:shut_seq:1"), last && c.enters_on_last ? 1u : 0u) << "check " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Sequence, SleepQuiet, ::testing::ValuesIn(kQuietCases),
                         [](const ::testing::TestParamInfo<QuietCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------
// The protective action asked for directly (the control channel's job).

struct ShutCase {
  const char* name;
  int action;
  Lines expected;
};
void PrintTo(const ShutCase& c, std::ostream* os) { *os << c.name; }

const ShutCase kShutCases[] = {
    {"Shutdown", 1, {"flush_pushes", "log:System start Shutdown", "shutdown", "exit_main_loop"}},
    {"Sleep", 2, {"flush_pushes", "log:System start Sleep", "sleep", "pause:2000", "discard_datagrams"}},
    {"ReportOnly", 0, {"flush_pushes", "log:System start Event Warning", "log:Execute protect action failed"}},
    {"ActionPastTheNames", 7, {"flush_pushes", "log:System start 7", "log:Execute protect action failed"}},
    {"NegativeAction", -2, {"flush_pushes", "log:System start -2", "log:Execute protect action failed"}},
};

class Shut : public SequenceTest, public ::testing::WithParamInterface<ShutCase> {};

TEST_P(Shut, AnnouncesThenActs) {
  const ShutCase& c = GetParam();
  host_.cfg.set_action(c.action);
  seq_.shut();
  EXPECT_EQ(journal_.lines, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Sequence, Shut, ::testing::ValuesIn(kShutCases),
                         [](const ::testing::TestParamInfo<ShutCase>& i) { return std::string(i.param.name); });

// Action set to report-only after the sequence began: nothing can be done, and the agent
// must not stay deaf and stuck in the sequence.
TEST_F(SequenceTest, ActionWithdrawnMidSequenceReturnsToWatching) {
  apply(base.act(1).cancel(false).wait(2));
  check();
  host_.cfg.set_action(0);
  journal_.lines.clear();
  run_out();
  EXPECT_EQ(journal_.lines, (Lines{"push:shut_seq:21", "push:shut_seq:20", "release_script", "push:shut_seq:4",
                                   "flush_pushes", "log:System start Event Warning", "log:Execute protect action failed"}));
  EXPECT_FALSE(seq_.in_sequence());

  host_.cfg.set_action(1);
  check();
  EXPECT_TRUE(seq_.in_sequence());
}

// A Sleep asked for while a delay counts down must end that countdown, or its end would
// put the host to sleep a second time right after it woke.
TEST_F(SequenceTest, SleepDuringTheDelayEndsTheCountdown) {
  apply(base.act(1).cancel(false).wait(30));
  check();
  host_.cfg.set_action(2);
  seq_.shut();
  EXPECT_FALSE(seq_.in_sequence());
  EXPECT_FALSE(driver_.delay_on);
  EXPECT_EQ(journal_.count("stop_comm"), 0u);  // the cards were heard through the delay
  const std::size_t before = journal_.lines.size();
  seq_.on_delay_timer();
  EXPECT_EQ(journal_.lines.size(), before);
  EXPECT_EQ(journal_.count("sleep"), 1u);
}

// The same during the script period: its last tick must not run the action again.
TEST_F(SequenceTest, SleepDuringTheScriptPeriodEndsTheCountdown) {
  apply(base.act(2).wait(0).script_of(ScriptKind::File, 5));
  check();
  ASSERT_TRUE(driver_.script_on);
  seq_.shut();
  EXPECT_FALSE(driver_.script_on);
  run_out();
  seq_.on_script_terminated();
  EXPECT_EQ(journal_.count("sleep"), 1u);
  EXPECT_EQ(journal_.count("push:shut_seq:4"), 0u);
}

// A Shutdown needs the cards silenced before its script period even when CancelIf was
// switched off while the delay ran.
TEST_F(SequenceTest, ShutdownStopsCommunicationAtTheEndWhateverCancelIfBecame) {
  apply(base.act(1).cancel(true).wait(2));
  check();
  host_.cfg.set_cancel_if(false);
  run_out();
  EXPECT_EQ(journal_.count("stop_comm"), 1u);
  EXPECT_EQ(journal_.count(kStopAtEnd), 1u);
  EXPECT_LT(journal_.index_of("stop_comm"), journal_.index_of("push:shut_seq:4"));
}

// Once the host is being powered off, or the agent was asked to exit, whatever is still
// queued in that tick (a decision, a timer tick, a script's end, another protect-now)
// starts nothing: no second power-off, no countdown, no message, no script.
struct EndCase {
  const char* name;
  Plan setup;
  bool enter_first;  // the tree is Shutting and the sequence starts before the end
  bool exit_request;  // the end is an exit request (otherwise the power-off itself)
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

const EndCase kEndCases[] = {
    {"PowerOffAskedForWhileWatching", base.act(1).wait(0), false, false},
    {"PowerOffAskedForDuringTheDelay", base.act(1).cancel(true).wait(30), true, false},
    {"PowerOffAskedForDuringTheScriptPeriod", base.act(1).script_of(ScriptKind::File, 30), true, false},
    {"ExitWhileWatching", base.act(1).wait(0), false, true},
    {"ExitDuringTheDelay", base.act(1).cancel(true).wait(30), true, true},
    {"ExitDuringTheScriptPeriod", base.act(2).script_of(ScriptKind::File, 30), true, true},
};

class AfterTheEnd : public SequenceTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(AfterTheEnd, NothingStarts) {
  const EndCase& c = GetParam();
  apply(c.setup);
  if (c.enter_first) check();
  if (c.exit_request)
    seq_.stop_for_exit();
  else
    seq_.shut();
  EXPECT_TRUE(seq_.finished());
  EXPECT_FALSE(driver_.delay_on);
  EXPECT_FALSE(driver_.script_on);
  const Lines before = journal_.lines;

  root_ = Shutting;
  check();
  seq_.enter_shutdown_sequence();
  seq_.start_shutdown_delay();
  seq_.on_delay_timer();
  seq_.run_script();
  seq_.on_script_timer();
  seq_.on_script_terminated();
  seq_.end_script(1);
  seq_.shut();
  EXPECT_EQ(journal_.lines, before);
  EXPECT_FALSE(driver_.delay_on);
  EXPECT_FALSE(driver_.script_on);
  EXPECT_LE(journal_.count("shutdown"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Sequence, AfterTheEnd, ::testing::ValuesIn(kEndCases),
                         [](const ::testing::TestParamInfo<EndCase>& i) { return std::string(i.param.name); });

TEST_F(SequenceTest, ScriptPeriodCountsTicksNotTheClock) {
  apply(base.act(2).wait(0).script_of(ScriptKind::File, 3));
  check();
  clock_.advance(3600);  // a clock jump does not shorten the script's time
  seq_.on_script_timer();
  EXPECT_TRUE(driver_.script_on);
  EXPECT_EQ(seq_.script_left(), 2);
}

// What the status document tells of the sequence: the stage digits of the pushes, and the
// seconds left as the countdowns count them, also between two ticks.
TEST_F(SequenceTest, FactsFollowTheStagesAndTheirCountdowns) {
  apply(base.act(1).cancel(true).wait(5).script_of(ScriptKind::File, 3));
  const auto facts = [this] {
    const status::SequenceFacts f = sequence_facts(seq_);
    EXPECT_TRUE(f.known);
    return std::make_pair(f.stage, f.seconds_left);
  };
  using P = std::pair<int, long long>;
  EXPECT_EQ(facts(), P(0, -1));
  check();
  EXPECT_EQ(facts(), P(2, 5));
  clock_.advance(2);  // a tick held up by a second
  EXPECT_EQ(facts(), P(2, 3));
  seq_.on_delay_timer();
  EXPECT_EQ(journal_.count("push:shut_seq:23"), 1u);
  EXPECT_EQ(facts(), P(2, 3));
  clock_.advance(3);
  EXPECT_EQ(facts(), P(2, 0));
  seq_.on_delay_timer();  // the delay is over: the script period begins
  EXPECT_EQ(facts(), P(3, 3));
  clock_.advance(1);
  seq_.on_script_timer();
  EXPECT_EQ(journal_.count("push:shut_seq:33"), 1u);
  EXPECT_EQ(facts(), P(3, 2));
  seq_.on_script_terminated();  // the action follows at once
  EXPECT_EQ(facts(), P(4, -1));
}

// A rehearsal's stages are told apart from the real sequence's, which stays at 0.
TEST_F(SequenceTest, FactsShowARehearsalApartFromTheSequence) {
  apply(base.act(1).wait(30).script_of(ScriptKind::File, 3));
  root_ = Normal;
  using P = std::tuple<int, int, long long>;
  const auto facts = [this] {
    const status::SequenceFacts f = sequence_facts(seq_);
    EXPECT_EQ(f.seconds_left, -1);
    return P(f.stage, f.rehearsal_stage, f.rehearsal_seconds_left);
  };
  EXPECT_EQ(facts(), P(0, 0, -1));
  ASSERT_EQ(seq_.start_rehearsal(2, 1000), ShutdownSequence::RehearsalStart::Started);
  EXPECT_EQ(facts(), P(0, 2, 2));
  clock_.advance(2);
  seq_.on_delay_timer();
  seq_.on_delay_timer();
  EXPECT_EQ(facts(), P(0, 3, 3));
  seq_.cancel(1000);
  EXPECT_EQ(facts(), P(0, 0, -1));
}

TEST_F(SequenceTest, FactsShowNoSequenceOnceRestored) {
  apply(base.act(2).cancel(true).wait(30));
  check();
  EXPECT_EQ(sequence_facts(seq_).stage, 2);
  root_ = Normal;
  check();
  const status::SequenceFacts f = sequence_facts(seq_);
  EXPECT_EQ(f.stage, 0);
  EXPECT_EQ(f.seconds_left, -1);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Shutdown rehearsals: the stages run, announced as TEST, and end where the action would
// run. Nothing of a rehearsal may act or silence the cards, and a real failure, a cancel
// or a protect-now in the middle of one must leave the real path exactly as it is.

enum class Step { Rehearse, Tick, ScriptEnds, RealFailure, Restoration, Cancel, ProtectNow, RunOut };

struct RehearsalCase {
  const char* name;
  Plan setup;
  uint32_t delay;  // of the rehearsal
  std::vector<Step> steps;
  Lines expected;
  bool powered_off;  // the real action ran (once)
};
void PrintTo(const RehearsalCase& c, std::ostream* os) { *os << c.name; }

const char* const kStarted = "log:TEST: shutdown rehearsal started by uid 1000: Shutdown after a delay of 2 s";
const char* const kWouldPowerOff = "log:TEST: the system would be powered off now (Action Shutdown)";
const char* const kEndedDone = "log:TEST: shutdown rehearsal ended: done";
const char* const kTestDelay2 =
    "announce_test:TEST: shutdown rehearsal, nothing will be switched off\n"
    "TEST: System would be Shutdown after (2)s delay\n";
const char* const kTestAction =
    "announce_test:TEST: the system would be powered off now (Action Shutdown); the rehearsal is over, nothing was "
    "switched off\n";
const char* const kTestScript3 =
    "announce_test:TEST: Executing script... in (3)s\n"
    "TEST: System would be Shutdown as soon as the script done or the time reached\n";
const char* const kRealStarts = "log:TEST: shutdown rehearsal ended: a real shutdown sequence starts";
const char* const kRealStartsMsg = "announce_test:TEST: shutdown rehearsal ended: a real shutdown sequence starts\n";

const RehearsalCase kRehearsalCases[] = {
    {"RunsEveryStageAndOnlySaysWhatWouldHappen", base.act(1).cancel(false).wait(30).script_of(ScriptKind::File, 3, 1),
     2, {Step::Rehearse, Step::RunOut},
     {"rehearse:0", kStarted, kTestDelay2, "launch:$S", "log:TEST: Execute script: $S", kTestScript3, kWouldPowerOff,
      kTestAction, kEndedDone},
     false},
    {"ScriptOutlivingItsTimeIsCutOffAsTest", base.act(1).script_of(ScriptKind::File, 3), 0, {Step::Rehearse, Step::RunOut},
     {"rehearse:0", "log:TEST: shutdown rehearsal started by uid 1000: Shutdown after a delay of 0 s", "launch:$S",
      "log:TEST: Execute script: $S", kTestScript3,
      "log:TEST: Script $S still running at its limit of 3s; the protective action follows", "kill_script", kWouldPowerOff, kTestAction, kEndedDone,
      "log:TEST: Execute script period forcely ended"},
     false},
    {"SleepIsRehearsedWithoutHibernating", base.act(2).wait(0), 0, {Step::Rehearse},
     {"rehearse:0", "log:TEST: shutdown rehearsal started by uid 1000: Sleep after a delay of 0 s", "release_script",
      "log:TEST: the system would hibernate now (Action Sleep)",
      "announce_test:TEST: the system would hibernate now (Action Sleep); the rehearsal is over, nothing was switched "
      "off\n",
      kEndedDone},
     false},
    {"ScriptThatCannotRunIsReportedAsTest", base.act(1).script_of(ScriptKind::Directory, 60), 0, {Step::Rehearse},
     {"rehearse:0", "log:TEST: shutdown rehearsal started by uid 1000: Shutdown after a delay of 0 s",
      "log:TEST: Script $D cannot be run: not a regular file", kWouldPowerOff, kTestAction, kEndedDone},
     false},
    {"RealFailureDuringTheDelayTakesOverAtOnce", base.act(1).cancel(false).wait(3), 2,
     {Step::Rehearse, Step::Tick, Step::RealFailure, Step::RunOut},
     cat({{"rehearse:0", kStarted, kTestDelay2, "release_script", kRealStarts, kRealStartsMsg},
          entry(1, 3),
          {"announce_delay:1,3", "push:shut_seq:22", "push:shut_seq:21", "push:shut_seq:20", "stop_comm", kStopAtEnd,
           "release_script"},
          kShutdown}),
     true},
    {"RealFailureDuringTheScriptTakesOverAtOnce", base.act(1).wait(0).script_of(ScriptKind::File, 5), 0,
     {Step::Rehearse, Step::Tick, Step::RealFailure, Step::RunOut},
     cat({{"rehearse:0", "log:TEST: shutdown rehearsal started by uid 1000: Shutdown after a delay of 0 s", "launch:$S",
           "log:TEST: Execute script: $S",
           "announce_test:TEST: Executing script... in (5)s\n"
           "TEST: System would be Shutdown as soon as the script done or the time reached\n",
           "release_script", kRealStarts, kRealStartsMsg},
          entry(1, 0),
          {"stop_comm", kStopAtBegin, "launch:$S", "log:Execute script: $S", "announce_script:1,5", "push:shut_seq:35",
           "push:shut_seq:34", "push:shut_seq:33", "push:shut_seq:32", "push:shut_seq:31",
           "log:Script $S still running at its limit of 5s; the protective action follows", "kill_script"},
          kShutdown,
          {"log:Execute script period forcely ended"}}),
     true},
    {"RestorationDoesNotEndARehearsal", base.act(1).cancel(true).wait(30), 2,
     {Step::Rehearse, Step::Restoration, Step::RunOut},
     {"rehearse:0", kStarted, kTestDelay2, "release_script", kWouldPowerOff, kTestAction, kEndedDone},
     false},
    {"CancelEndsARehearsalInItsDelay", base.act(1).wait(30), 2, {Step::Rehearse, Step::Tick, Step::Cancel, Step::RunOut},
     {"rehearse:0", kStarted, kTestDelay2, "release_script", "log:TEST: shutdown rehearsal ended: cancelled by uid 1000",
      "announce_test:TEST: shutdown rehearsal ended: cancelled by uid 1000\n", "cancel:0"},
     false},
    {"CancelEndsARehearsalInItsScriptPeriod", base.act(1).script_of(ScriptKind::File, 3), 0,
     {Step::Rehearse, Step::Tick, Step::Cancel, Step::RunOut, Step::ScriptEnds},
     {"rehearse:0", "log:TEST: shutdown rehearsal started by uid 1000: Shutdown after a delay of 0 s", "launch:$S",
      "log:TEST: Execute script: $S", kTestScript3, "release_script",
      "log:TEST: shutdown rehearsal ended: cancelled by uid 1000",
      "announce_test:TEST: shutdown rehearsal ended: cancelled by uid 1000\n", "cancel:0"},
     false},
    {"ProtectNowDuringARehearsalActsForReal", base.act(1).wait(30), 2, {Step::Rehearse, Step::Tick, Step::ProtectNow},
     {"rehearse:0", kStarted, kTestDelay2, "release_script",
      "log:TEST: shutdown rehearsal ended: the protective action was asked for",
      "announce_test:TEST: shutdown rehearsal ended: the protective action was asked for\n", "flush_pushes",
      "log:System start Shutdown", "shutdown", "exit_main_loop"},
     true},
    {"NoRehearsalWhileARealSequenceRuns", base.act(1).cancel(false).wait(2), 5,
     {Step::RealFailure, Step::Rehearse, Step::RunOut},
     cat({entry(1, 2),
          {"announce_delay:1,2", "rehearse:1", "push:shut_seq:21", "push:shut_seq:20", "stop_comm", kStopAtEnd,
           "release_script"},
          kShutdown}),
     true},
    {"NoSecondRehearsalWhileOneRuns", base.act(1).wait(30), 2, {Step::Rehearse, Step::Rehearse, Step::Cancel},
     {"rehearse:0", kStarted, kTestDelay2, "rehearse:2", "release_script",
      "log:TEST: shutdown rehearsal ended: cancelled by uid 1000",
      "announce_test:TEST: shutdown rehearsal ended: cancelled by uid 1000\n", "cancel:0"},
     false},
    {"NoRehearsalWithoutAnAction", base.act(0).wait(30), 2, {Step::Rehearse, Step::RunOut}, {"rehearse:3"}, false},
    {"CancelOfARealSequenceDuringItsDelay", base.act(1).cancel(false).wait(30), 2,
     {Step::RealFailure, Step::Tick, Step::Cancel, Step::RealFailure, Step::RunOut},
     cat({entry(1, 30),
          {"announce_delay:1,30", "push:shut_seq:229",
           "log:Shutdown sequence cancelled over the control channel by uid 1000", "push:shut_seq:0",
           "announce_cancel:1,cancelled over the control channel by uid 1000",
           "cancel:1"}}),
     false},
    {"CancelOfARealSequenceAfterItsDelayIsRefused", base.act(1).wait(0).script_of(ScriptKind::File, 2), 2,
     {Step::RealFailure, Step::Cancel, Step::RunOut},
     cat({entry(1, 0),
          {"stop_comm", kStopAtBegin, "launch:$S", "log:Execute script: $S", "announce_script:1,2",
           "log:Refused to cancel the shutdown sequence for uid 1000: its delay is over", "cancel:2",
           "push:shut_seq:32", "push:shut_seq:31",
           "log:Script $S still running at its limit of 2s; the protective action follows", "kill_script"},
          kShutdown,
          {"log:Execute script period forcely ended"}}),
     true},
    {"CancelWithNothingRunning", base.act(1).wait(30), 2, {Step::Cancel}, {"cancel:3"}, false},
};

class Rehearsal : public SequenceTest, public ::testing::WithParamInterface<RehearsalCase> {
 protected:
  void step(Step s, int ends_after) {
    switch (s) {
      case Step::Rehearse: {
        // The answer is noted ahead of what the start wrote.
        const std::size_t at = journal_.lines.size();
        const int answer = static_cast<int>(seq_.start_rehearsal(GetParam().delay, 1000));
        journal_.lines.insert(journal_.lines.begin() + static_cast<long>(at), "rehearse:" + std::to_string(answer));
        break;
      }
      case Step::Tick:
        clock_.advance(1);
        if (driver_.delay_on) seq_.on_delay_timer();
        else if (driver_.script_on) seq_.on_script_timer();
        break;
      case Step::ScriptEnds: seq_.on_script_terminated(); break;
      case Step::RealFailure:
        root_ = Shutting;
        check();
        break;
      case Step::Restoration:
        root_ = Normal;
        check();
        break;
      case Step::Cancel: journal_.add("cancel:" + std::to_string(static_cast<int>(seq_.cancel(1000)))); break;
      case Step::ProtectNow: seq_.shut(); break;
      case Step::RunOut: run_out(ends_after); break;
    }
  }
};

TEST_P(Rehearsal, NeverActsAndNeverWeakensTheRealSequence) {
  const RehearsalCase& c = GetParam();
  apply(c.setup);
  root_ = Normal;
  for (Step s : c.steps) step(s, c.setup.ends_after);
  EXPECT_EQ(journal_.lines, expand(c.expected));
  EXPECT_FALSE(seq_.rehearsing() && !driver_.delay_on && !driver_.script_on) << "a rehearsal with no timer is stuck";
  EXPECT_EQ(journal_.count("shutdown"), c.powered_off ? 1u : 0u);
  EXPECT_EQ(journal_.count("sleep"), 0u);
  // Where no real sequence ran, every line written says TEST.
  if (!c.powered_off && journal_.count("push:shut_seq:1") == 0)
    for (const auto& l : journal_.lines)
      if (l.rfind("log:", 0) == 0 || l.rfind("announce", 0) == 0) {
        EXPECT_NE(l.find("TEST"), std::string::npos) << l;
      }
}

INSTANTIATE_TEST_SUITE_P(Sequence, Rehearsal, ::testing::ValuesIn(kRehearsalCases),
                         [](const ::testing::TestParamInfo<RehearsalCase>& i) { return std::string(i.param.name); });

// A cancel while the cards still ask for a shutdown holds until they stop asking; then the
// next failure starts a sequence again.
TEST_F(SequenceTest, CancelledSequenceStartsAgainOnlyAfterTheTreeStopsAskingForIt) {
  apply(base.act(1).cancel(false).wait(30));
  check();
  ASSERT_EQ(seq_.cancel(0), ShutdownSequence::CancelResult::RealDelay);
  check();
  EXPECT_FALSE(seq_.in_sequence());
  root_ = Normal;
  check();
  root_ = Shutting;
  check();
  EXPECT_TRUE(seq_.in_sequence());
  EXPECT_EQ(journal_.count("push:shut_seq:1"), 2u);
}

// A new shutting event (the battery runs low after the utility failure was cancelled)
// ends the hold at once: the host must not go down unprotected.
TEST_F(SequenceTest, ANewShuttingEventEndsTheHoldOfACancel) {
  apply(base.act(1).cancel(false).wait(30));
  check();
  ASSERT_EQ(seq_.cancel(0), ShutdownSequence::CancelResult::RealDelay);
  check();
  EXPECT_FALSE(seq_.in_sequence());
  seq_.note_new_shutting();
  check();
  EXPECT_TRUE(seq_.in_sequence());
}

// The script learns why it runs; a rehearsal's script is told it is one.
TEST_F(SequenceTest, ScriptEnvironmentNamesTheCauseAndMarksARehearsal) {
  apply(base.act(1).wait(0).script_of(ScriptKind::File, 7));
  ASSERT_EQ(seq_.start_rehearsal(0, 0), ShutdownSequence::RehearsalStart::Started);
  EXPECT_TRUE(driver_.last_launch.rehearsal);
  EXPECT_EQ(driver_.last_launch.environment,
            (Lines{"NOX_EVENT=script", "NOX_REMOTE=", "NOX_CLUSTER=", "NOX_EVENTS=", "NOX_SECONDS_LEFT=7", "NOX_TEST=1"}));
  seq_.cancel(0);
  check();
  EXPECT_FALSE(driver_.last_launch.rehearsal);
  EXPECT_EQ(driver_.last_launch.environment, (Lines{"NOX_EVENT=script", "NOX_REMOTE=ups-a", "NOX_CLUSTER=",
                                                    "NOX_EVENTS=AcFail", "NOX_SECONDS_LEFT=7"}));
}

// The hook hears each stage of a real sequence and of a rehearsal, the latter marked TEST.
TEST_F(SequenceTest, HookHearsEveryStage) {
  apply(base.act(1).cancel(true).wait(2).script_of(ScriptKind::File, 3, 1));
  seq_.start_rehearsal(1, 0);
  run_out(1);
  seq_.start_rehearsal(5, 0);
  seq_.cancel(0);
  check();
  root_ = Normal;
  check();
  root_ = Shutting;
  check();
  run_out(1);
  EXPECT_EQ(host_.hooks, (Lines{"sequence-started,1,TEST", "script,3,TEST", "protective-action,0,TEST",
                                "sequence-started,5,TEST", "cancelled,-1,TEST", "sequence-started,2", "cancelled,-1",
                                "sequence-started,2", "script,3", "protective-action,0"}));
}
