// The sequence on the real framework timers and a real script process, inside a bounded
// event loop. The shutter and the message output stay fakes.
#include <gtest/gtest.h>

#include <wx/evtloop.h>
#include <wx/unix/evtloop.h>
#include <wx/filefn.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "model/events.h"
#include "sequence_fakes.h"
#include "shutdown/sequence_glue.h"

using namespace seqtest;

namespace {

const char* const kNormallyEnded = "log:Execute script period normally ended";
const char* const kForcelyEnded = "log:Execute script period forcely ended";

class FnTimer : public wxTimer {
 public:
  explicit FnTimer(std::function<void()> fn) : fn_(std::move(fn)) {}
  void Notify() override { fn_(); }

 private:
  std::function<void()> fn_;
};

class GlueTest : public ::testing::Test {
 protected:
  // Runs the event loop: `start` once it runs, `done` polled every 20 ms; gives up after
  // `limit_ms`. Returns false when it gave up.
  bool run_loop(std::function<void()> start, std::function<bool()> done, int limit_ms = 10000) {
    wxConsoleEventLoop loop;
    bool gave_up = false;
    FnTimer kick([&] { start(); });
    FnTimer poll([&] {
      if (done()) loop.ScheduleExit();
    });
    FnTimer watchdog([&] {
      gave_up = true;
      loop.ScheduleExit();
    });
    kick.StartOnce(10);
    poll.Start(20);
    watchdog.StartOnce(limit_ms);
    loop.Run();
    return !gave_up;
  }

  void set_script(const std::string& path, uint32_t max_time) {
    host_.cfg.set_enable_script(true);
    host_.cfg.set_script(path);
    host_.cfg.set_max_script_time(max_time);
  }

  // Log lines saying the script was killed, whatever the seconds it ran.
  std::size_t killed_lines(const std::string& script) const {
    const std::string prefix = "log:Script " + script + " was killed by signal 9 after ";
    return static_cast<std::size_t>(std::count_if(journal_.lines.begin(), journal_.lines.end(),
                                                  [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }

  Lines pushes() const {
    Lines p;
    for (const auto& l : journal_.lines)
      if (l.rfind("push:", 0) == 0) p.push_back(l.substr(5));
    return p;
  }

  TempDir dir_;
  Journal journal_;
  Recorders rec_{journal_, nullptr};
  FakeHost host_{journal_, &rec_.shutter};
};

// Delay of 2 s, then a script in a directory with a blank in its name, given 2 s; the
// script finishes at once, so the action follows its end rather than the period's.
TEST_F(GlueTest, DelayThenScriptThenActionOnRealTimers) {
  dir_.mkdir("my scripts");
  const std::string marker = dir_.path() + "/ran";
  const std::string script = dir_.write("my scripts/pre shut.sh", "#!/bin/sh\necho ran > '" + marker + "'\n");
  host_.cfg.set_action(1);
  host_.cfg.set_cancel_if(true);
  host_.cfg.set_shut_delay(2);
  set_script(script, 2);

  SequenceGlue glue(host_);
  bool exited = false;
  host_.on_exit = [&] { exited = true; };
  ASSERT_TRUE(run_loop([&] { glue.sequence().cluster_shutdown_check([] { return Shutting; }); },
                       [&] { return exited; }));

  EXPECT_TRUE(wxFileExists(marker)) << "the script path was not started as one program";
  const Lines p = pushes();
  ASSERT_GE(p.size(), 3u);
  EXPECT_EQ(p.front(), "shut_seq:1");
  EXPECT_EQ(p.back(), "shut_seq:4");
  // Stage 2 counts down by the wall clock to 0 or below; seconds are whole, so a tick may
  // land on either side of a second boundary.
  long last_left = 3;
  std::size_t stage2 = 0;
  for (const auto& t : p) {
    if (t.rfind("shut_seq:2", 0) != 0) continue;
    const long left = std::stol(t.substr(10));
    EXPECT_LT(left, last_left);
    last_left = left;
    ++stage2;
  }
  EXPECT_GE(stage2, 1u);
  EXPECT_LE(last_left, 0);
  EXPECT_EQ(journal_.count("stop_comm"), 1u);
  EXPECT_EQ(journal_.count("log:Execute script: " + script), 1u);
  EXPECT_EQ(journal_.count(kNormallyEnded), 1u);
  EXPECT_EQ(journal_.count(kForcelyEnded), 0u);
  EXPECT_EQ(journal_.count("shutdown"), 1u);
  EXPECT_LT(journal_.index_of(kNormallyEnded), journal_.index_of("push:shut_seq:4"));
  EXPECT_FALSE(glue.sequence().script_period());
}

// The script outlives its one-second period: the period is cut off, the script is killed
// with what it started, the action runs once, and the script's end only writes its lines.
TEST_F(GlueTest, ScriptOutlivingItsPeriodIsKilledWithWhatItStarted) {
  const std::string left = dir_.path() + "/left";
  const std::string script = dir_.write("slow.sh", "#!/bin/sh\n(sleep 3; touch '" + left + "') &\nsleep 3\n");
  host_.cfg.set_action(1);
  host_.cfg.set_shut_delay(0);
  set_script(script, 1);

  SequenceGlue glue(host_);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_loop([&] { glue.sequence().cluster_shutdown_check([] { return Shutting; }); },
                       [&] { return journal_.count(kNormallyEnded) == 1; }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));

  const Lines p = pushes();
  EXPECT_EQ(p, (Lines{"shut_seq:1", "shut_seq:31", "shut_seq:4"}));
  EXPECT_EQ(journal_.count("shutdown"), 1u);
  EXPECT_LT(journal_.index_of(kForcelyEnded), journal_.index_of(kNormallyEnded));
  EXPECT_EQ(journal_.lines.back(), kNormallyEnded);
  EXPECT_EQ(killed_lines(script), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  EXPECT_FALSE(wxFileExists(left)) << "what the script started outlived it";
}

// A rehearsal's script that is let go (the rehearsal was cancelled) ends during the next,
// real period; only the current script may end the current period. Only Sleep allows a
// second period (a power-off ends the agent).
TEST_F(GlueTest, EarlierScriptEndingDoesNotEndTheNextPeriod) {
  // Timeline: the rehearsal's script runs from 0 s to 1.5 s; the real one from about 0.1 s
  // to 3 s, with a period of 6 s.
  const std::string first = dir_.write("first.sh", "#!/bin/sh\nsleep 1.5\n");
  const std::string second = dir_.write("second.sh", "#!/bin/sh\nsleep 3\n");
  host_.cfg.set_action(2);
  set_script(first, 5);

  SequenceGlue glue(host_);
  ASSERT_TRUE(run_loop(
      [&] {
        glue.sequence().start_rehearsal(0, 0);
        glue.sequence().cancel(0);
        set_script(second, 6);
        glue.sequence().run_script();
      },
      [&] { return journal_.count("sleep") == 1; }));

  // Had the first script's end closed the second period, the stage 4 would come before
  // the second script's end.
  const long second_launch = journal_.index_of("log:Execute script: " + second);
  const long first_end = journal_.index_of("log:TEST: Execute script period normally ended");
  const long second_end = journal_.index_of(kNormallyEnded);
  const long second_stage4 = journal_.index_of("push:shut_seq:4");
  ASSERT_GE(second_launch, 0);
  EXPECT_LT(second_launch, first_end);
  EXPECT_LT(first_end, second_end);
  EXPECT_LT(second_end, second_stage4);
  EXPECT_EQ(journal_.count(kForcelyEnded), 0u);
}

// The agent stops while the script runs: the glue takes the script and whatever it started
// with it, logs how it ended, and touches the sequence no more.
TEST_F(GlueTest, StoppingKillsTheRunningScriptWithWhatItStarted) {
  const std::string left = dir_.path() + "/left";
  const std::string script = dir_.write("slow.sh", "#!/bin/sh\n(sleep 1; touch '" + left + "') &\nsleep 1\n");
  host_.cfg.set_action(1);
  set_script(script, 5);

  auto glue = std::make_unique<SequenceGlue>(host_);
  ASSERT_TRUE(run_loop(
      [&] {
        glue->sequence().run_script();
        glue.reset();
      },
      [&] { return true; }));
  EXPECT_EQ(killed_lines(script), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(wxFileExists(left)) << "what the script started outlived the agent";
  EXPECT_EQ(journal_.count(kNormallyEnded), 0u);
  EXPECT_EQ(journal_.count("push:shut_seq:4"), 0u);
  EXPECT_EQ(journal_.count("shutdown"), 0u);
}

// A file that exists but cannot be executed ends at once, and so does its period.
TEST_F(GlueTest, ScriptThatCannotBeExecutedEndsThePeriodAtOnce) {
  const std::string script = dir_.write("not-executable.sh", "#!/bin/sh\nexit 0\n", false);
  host_.cfg.set_action(1);
  set_script(script, 30);

  SequenceGlue glue(host_);
  ASSERT_TRUE(run_loop([&] { glue.sequence().run_script(); }, [&] { return journal_.count("shutdown") == 1; }, 5000));
  EXPECT_EQ(pushes(), (Lines{"shut_seq:4"}));
  EXPECT_EQ(journal_.count(kForcelyEnded), 0u);
}

// A rehearsal on real timers with a real script: the script finds the event in its
// environment beside the agent's own (without the agent's own NOX_* values), its trace lines
// say TEST, and nothing is switched off.
TEST_F(GlueTest, RehearsalRunsTheRealScriptWithTheTestEnvironment) {
  const std::string env_file = dir_.path() + "/env";
  const std::string script =
      dir_.write("record.sh", "#!/bin/sh\nenv > '" + env_file + "'\n");
  ::setenv("NOX_AGENT_OWN", "kept", 1);
  ::setenv("OTHER_AGENT_OWN", "kept", 1);
  host_.cfg.set_action(2);
  set_script(script, 5);

  SequenceGlue glue(host_);
  ASSERT_TRUE(run_loop([&] { glue.sequence().start_rehearsal(1, 0); },
                       [&] { return !glue.sequence().rehearsing(); }));
  ::unsetenv("NOX_AGENT_OWN");
  ::unsetenv("OTHER_AGENT_OWN");

  std::ifstream in(env_file);
  std::stringstream env;
  env << in.rdbuf();
  for (const char* line : {"NOX_TEST=1\n", "NOX_EVENT=script\n", "NOX_SECONDS_LEFT=5\n", "OTHER_AGENT_OWN=kept\n"})
    EXPECT_NE(env.str().find(line), std::string::npos) << line << " in\n" << env.str();
  EXPECT_EQ(env.str().find("NOX_AGENT_OWN"), std::string::npos) << env.str();
  EXPECT_EQ(journal_.count("log:TEST: Execute script period normally ended"), 1u);
  EXPECT_EQ(journal_.count(kNormallyEnded), 0u);
  EXPECT_EQ(journal_.count("log:TEST: the system would hibernate now (Action Sleep)"), 1u);
  EXPECT_EQ(journal_.count("sleep"), 0u);
  EXPECT_EQ(journal_.count("shutdown"), 0u);
  EXPECT_EQ(pushes(), Lines{});
}

TEST(SequenceGlueProgram, BareNameRunsTheFileInTheWorkingDirectory) {
  const struct {
    std::string setting, program;
  } cases[] = {
      {"run.sh", "./run.sh"},
      {"my script", "./my script"},
      {"./run.sh", "./run.sh"},
      {"bin/run.sh", "bin/run.sh"},
      {"/opt/my scripts/run.sh", "/opt/my scripts/run.sh"},
  };
  for (const auto& c : cases) EXPECT_EQ(SequenceGlue::program_path(c.setting), c.program) << c.setting;
}

}  // namespace
