// The NotifyCmd runner with real, short-lived children: how the setting is split, what the
// child sees, which endings are logged, the limit on children at once and the time limit
// (shortened through the constructor, so no test waits for 30 s).
#include "output/notify_hook.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

struct SplitCase {
  const char* text;
  bool ok;
  Args args;
};

TEST(NotifyCommandSplit, BlanksSeparateAndDoubleQuotesGroup) {
  const SplitCase cases[] = {
      {"", true, {}},
      {"   \t ", true, {}},
      {"/usr/bin/notify", true, {"/usr/bin/notify"}},
      {"  /bin/mail  -s  alert\troot ", true, {"/bin/mail", "-s", "alert", "root"}},
      {"/bin/x \"two words\" last", true, {"/bin/x", "two words", "last"}},
      {"/bin/x pre\"fix and\"post", true, {"/bin/x", "prefix andpost"}},
      {"/bin/x \"\"", true, {"/bin/x", ""}},
      {"/bin/x \"say \\\"hi\\\" \\\\ now\"", true, {"/bin/x", "say \"hi\" \\ now"}},
      {"/bin/x a\\b '$HOME' *", true, {"/bin/x", "a\\b", "'$HOME'", "*"}},  // no shell rules
      {"/bin/x \"open", false, {}},
  };
  for (const auto& c : cases) {
    Args args{"stale"};
    std::string error;
    EXPECT_EQ(split_command(c.text, args, error), c.ok) << c.text;
    EXPECT_EQ(args, c.args) << c.text;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
    }
  }
}

class Lines {
 public:
  void add(const std::string& l) {
    std::lock_guard<std::mutex> g(m_);
    lines_.push_back(l);
  }
  std::vector<std::string> all() const {
    std::lock_guard<std::mutex> g(m_);
    return lines_;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> lines_;
};

class NotifyHookRun : public ::testing::Test {
 protected:
  NotifyHookRun() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/noxhook.XXXXXX";
    dir_ = ::mkdtemp(&tmpl[0]) ? tmpl : std::string();
  }
  ~NotifyHookRun() override {
    hook_.stop();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  NotifyEvent event(const char* name) {
    NotifyEvent e;
    e.event = name;
    e.remote = "ups-a";
    e.cluster = "rack 1";
    e.events = "AcFail,BatteryLow";
    e.seconds_left = 42;
    return e;
  }

  std::string read(const std::string& name) {
    std::ifstream in(dir_ + "/" + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string dir_;
  Lines log_;
  NotifyHook hook_{[this](const std::string& l) { log_.add(l); }, 300ms};
};

TEST_F(NotifyHookRun, TheChildSeesTheEventInItsEnvironment) {
  ::setenv("NOX_TEST", "stale", 1);  // the agent's own value must not leak through
  hook_.set_command("/bin/sh -c \"env > '" + dir_ + "/env.txt'\"");
  hook_.start();
  NotifyEvent e = event(NotifyEvent::kSequenceStarted);
  e.test = true;
  hook_.notify(e);
  ASSERT_TRUE(hook_.wait_idle(5s));
  ::unsetenv("NOX_TEST");
  const std::string env = read("env.txt");
  for (const char* line : {"NOX_EVENT=sequence-started\n", "NOX_REMOTE=ups-a\n", "NOX_CLUSTER=rack 1\n",
                           "NOX_EVENTS=AcFail,BatteryLow\n", "NOX_SECONDS_LEFT=42\n", "NOX_TEST=1\n"})
    EXPECT_NE(env.find(line), std::string::npos) << line << " in\n" << env;
  EXPECT_EQ(env.find("NOX_TEST=stale"), std::string::npos);
  EXPECT_NE(env.find("PATH="), std::string::npos);  // the agent's environment is kept
  EXPECT_EQ(log_.all(), std::vector<std::string>{});  // status 0 is not logged
}

TEST_F(NotifyHookRun, EndingsOtherThanSuccessAreLogged) {
  hook_.start();
  hook_.set_command("/bin/false");
  hook_.notify(event(NotifyEvent::kWarning));
  ASSERT_TRUE(hook_.wait_idle(5s));
  hook_.set_command("/bin/true");
  hook_.notify(event(NotifyEvent::kWarning));
  ASSERT_TRUE(hook_.wait_idle(5s));
  hook_.set_command("/bin/sleep 10");
  hook_.notify(event(NotifyEvent::kCardLost));
  ASSERT_TRUE(hook_.wait_idle(5s));  // killed at 300 ms, long before the sleep ends
  hook_.set_command(dir_ + "/missing-program");
  hook_.notify(event(NotifyEvent::kRestored));
  ASSERT_TRUE(hook_.wait_idle(5s));
  const auto lines = log_.all();
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "NotifyCmd /bin/false for event warning exited with status 1");
  EXPECT_EQ(lines[1], "NotifyCmd /bin/sleep for event card-lost was killed at its time limit of 300 ms");
  EXPECT_EQ(lines[2].rfind("NotifyCmd " + dir_ + "/missing-program could not be started for event restored", 0), 0u)
      << lines[2];
}

TEST_F(NotifyHookRun, KillingReachesWhatTheHookStarted) {
  // The shell's own child keeps the file open for writing; a kill of the shell alone would
  // leave it running past the limit.
  hook_.set_command("/bin/sh -c \"/bin/sleep 10; echo late > '" + dir_ + "/late'\"");
  hook_.start();
  hook_.notify(event(NotifyEvent::kShutting));
  ASSERT_TRUE(hook_.wait_idle(5s));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/late"));
}

// A hook that ends at once may leave a child running in its group: that goes at the hook's
// time limit, and at the stop, never later; the hook itself was not killed.
TEST_F(NotifyHookRun, WhatAHookLeavesRunningGoesAtItsLimitAndAtTheStop) {
  hook_.set_command("/bin/sh -c \"(sleep 1; echo late >> '" + dir_ + "/late') & exit 0\"");
  hook_.start();
  hook_.notify(event(NotifyEvent::kShutting));
  ASSERT_TRUE(hook_.wait_idle(5s));
  std::this_thread::sleep_for(1200ms);  // past the 300 ms limit and the child's second
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/late"));

  NotifyHook long_limit([this](const std::string& l) { log_.add(l); }, 20s);
  long_limit.set_command("/bin/sh -c \"(sleep 1; echo late >> '" + dir_ + "/late2') & exit 0\"");
  long_limit.start();
  long_limit.notify(event(NotifyEvent::kShutting));
  ASSERT_TRUE(long_limit.wait_idle(5s));
  long_limit.stop();
  std::this_thread::sleep_for(1200ms);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/late2"));
  EXPECT_EQ(log_.all(), std::vector<std::string>{});  // both hooks exited with status 0
}

TEST_F(NotifyHookRun, AtMostFourAtOnceTheRestWaitAndAFullQueueDrops) {
  // A limit longer than the test, so that no child ends and lets a waiting one start.
  NotifyHook hook([this](const std::string& l) { log_.add(l); }, 20s);
  // Each child adds a line to one file when it starts and sleeps well past the checks.
  hook.set_command("/bin/sh -c \"echo x >> '" + dir_ + "/started'; exec /bin/sleep 10\"");
  hook.start();
  const auto started = [this] {
    const std::string text = read("started");
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  };
  // The first four fill the running slots; only once they run is the queue filled, so
  // that the worker, which takes from the queue while it starts children, is done taking.
  for (std::size_t i = 0; i < NotifyHook::kMaxRunning; ++i) hook.notify(event(NotifyEvent::kWarning));
  for (int i = 0; i < 500 && started() < NotifyHook::kMaxRunning; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(started(), NotifyHook::kMaxRunning);
  for (std::size_t i = 0; i < NotifyHook::kQueueLimit + 3; ++i) hook.notify(event(NotifyEvent::kWarning));
  std::this_thread::sleep_for(200ms);  // time for a fifth, were one to start
  EXPECT_EQ(started(), NotifyHook::kMaxRunning);
  const auto lines = log_.all();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "NotifyCmd: event warning dropped: 4 running and 16 waiting");
  // The first drop of a run is told at once; the rest are only counted until the queue takes again.
  EXPECT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  hook.stop();  // the children still running are killed after a short grace
  EXPECT_TRUE(hook.wait_idle(0ms));
}

// The protective action's event comes right before the agent stops: it still runs.
TEST_F(NotifyHookRun, WhatWasQueuedBeforeTheStopStillRuns) {
  hook_.set_command("/bin/sh -c \"echo x >> '" + dir_ + "/ran'\"");
  hook_.start();
  for (int i = 0; i < 6; ++i) hook_.notify(event(NotifyEvent::kProtectiveAction));
  hook_.stop();
  const std::string ran = read("ran");
  EXPECT_EQ(std::count(ran.begin(), ran.end(), '\n'), 6);
}

TEST_F(NotifyHookRun, NothingRunsWithoutACommandOrAfterStop) {
  hook_.start();
  hook_.set_command("/bin/sh -c \"echo x >> '" + dir_ + "/ran'\"");
  hook_.set_command("");
  hook_.notify(event(NotifyEvent::kWarning));
  hook_.set_command("/bin/x \"unclosed");
  hook_.notify(event(NotifyEvent::kWarning));
  hook_.set_command("/bin/sh -c \"echo x >> '" + dir_ + "/ran'\"");
  hook_.stop();
  hook_.notify(event(NotifyEvent::kWarning));
  EXPECT_TRUE(hook_.wait_idle(1s));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/ran"));
  EXPECT_EQ(log_.all(), std::vector<std::string>{"NotifyCmd /bin/x \"unclosed cannot be used: a double quote is not closed"});
}

}  // namespace
