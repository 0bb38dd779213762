// The start every child of the agent gets, with real children: what they inherit (and do
// not), their environment, how they end, and the groups they lead.
#include "output/child_spawn.h"
#include "output/watched_child.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ChildSpawn : public ::testing::Test {
 protected:
  ChildSpawn() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/noxchild.XXXXXX";
    dir_ = ::mkdtemp(&tmpl[0]) ? tmpl : std::string();
  }
  ~ChildSpawn() override {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string read(const std::string& name) const {
    std::ifstream in(path(name));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string write(const std::string& name, const std::string& text, mode_t mode = 0755) const {
    std::ofstream(path(name)) << text;
    ::chmod(path(name).c_str(), mode);
    return path(name);
  }
  // Runs `sh -c script` to its end; the script finds the test's directory in $D.
  ChildRun run_shell(const std::string& script, std::vector<std::string> env = {}, int output_fd = -1) {
    ChildSpec spec;
    spec.argv = {"/bin/sh", "-c", script};
    env.push_back("D=" + dir_);
    spec.env = env;
    spec.output_fd = output_fd;
    return run_child_until(spec, Clock::now() + 10s);
  }
  // "NAME:\tvalue" lines of /proc/PID/status as the child saw its own.
  std::map<std::string, std::string> status_fields(const std::string& name) const {
    std::map<std::string, std::string> out;
    std::istringstream in(read(name));
    for (std::string line; std::getline(in, line);) {
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      const auto value = line.find_first_not_of(" \t", colon + 1);
      out[line.substr(0, colon)] = value == std::string::npos ? std::string() : line.substr(value);
    }
    return out;
  }

  std::string dir_;
};

// However much the agent holds, the child gets 0 to 2 only: a descriptor opened without
// close-on-exec, a socket and the agent's blocked and ignored signals stay behind.
TEST_F(ChildSpawn, TheChildStartsCleanWhateverTheAgentHolds) {
  const int leaky = ::open("/dev/null", O_RDONLY);  // no close-on-exec, as a library might open one
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  sigset_t usr1, old;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &usr1, &old);
  struct sigaction ignore {}, old_term {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGTERM, &ignore, &old_term);
  const mode_t old_mask = ::umask(0);  // as the agent runs

  const ChildRun run = run_shell(
      "std=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$std\" > \"$D/std\";"
      "ls /proc/self/fd > \"$D/fds\";"
      "umask > \"$D/umask\"; echo > \"$D/made\";"
      "awk '{ print $5 }' /proc/$$/stat > \"$D/pgid\"; echo $$ > \"$D/pid\"");

  // The signal state a program finds at its start (the shell's own would show what it
  // blocks while it starts a command).
  const int status_fd = ::open(path("status").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ChildSpec cat;
  cat.argv = {"/bin/cat", "/proc/self/status"};
  cat.output_fd = status_fd;
  const ChildRun status_run = run_child_until(cat, Clock::now() + 10s);
  ::close(status_fd);

  ::umask(old_mask);
  ::sigaction(SIGTERM, &old_term, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(leaky);
  ::close(pair[0]);
  ::close(pair[1]);

  ASSERT_TRUE(run.succeeded());
  ASSERT_TRUE(status_run.succeeded());
  EXPECT_EQ(read("fds"), "0\n1\n2\n3\n");  // 3 is the directory ls reads
  EXPECT_EQ(read("std"), "/dev/null\n/dev/null\n/dev/null\n");
  EXPECT_EQ(read("umask"), "0022\n");
  struct stat st {};
  ASSERT_EQ(::stat(path("made").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(read("pgid"), read("pid")) << "not the leader of a group of its own";
  auto status = status_fields("status");
  EXPECT_EQ(status["SigBlk"], "0000000000000000");
  EXPECT_EQ(status["SigIgn"], "0000000000000000");
}

TEST_F(ChildSpawn, OutputGoesWhereTheCallerSays) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  const ChildRun run = run_shell("echo out; echo err >&2", {}, pipe_fds[1]);
  ::close(pipe_fds[1]);
  char buf[64] = {};
  const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf - 1);
  ::close(pipe_fds[0]);
  EXPECT_TRUE(run.succeeded());
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "out\nerr\n");
}

// Nothing of the agent's own reaches a child: no NOX_* value it did not set itself, none of
// the service manager's variables; UTF-8 stays UTF-8 in the C locale.
TEST_F(ChildSpawn, TheEnvironmentIsBuiltForTheChild) {
  const char* const set[][2] = {{"NOX_TEST", "1"},           {"NOX_CLUSTER", "stale"}, {"NOTIFY_SOCKET", "/run/x"},
                                {"WATCHDOG_USEC", "1000000"}, {"WATCHDOG_PID", "1"},    {"LISTEN_FDS", "2"},
                                {"JOURNAL_STREAM", "8:9"},    {"NOXIOUS", "kept"},      {"KEEP_ME", "kept"}};
  for (const auto& kv : set) ::setenv(kv[0], kv[1], 1);
  std::setlocale(LC_ALL, "C");
  const std::vector<std::string> env = child_environment({"NOX_CLUSTER=Bâtiment-é", "NOX_EVENT=script", "KEEP_ME=new"});
  for (const auto& kv : set) ::unsetenv(kv[0]);

  const ChildRun run = run_shell("env > \"$D/env\"", env);
  ASSERT_TRUE(run.succeeded());
  const std::string seen = read("env");
  for (const char* present : {"NOX_CLUSTER=Bâtiment-é\n", "NOX_EVENT=script\n", "NOXIOUS=kept\n", "KEEP_ME=new\n", "PATH="})
    EXPECT_NE(seen.find(present), std::string::npos) << present << " in\n" << seen;
  for (const char* absent : {"NOX_TEST", "stale", "NOTIFY_SOCKET", "WATCHDOG_", "LISTEN_FDS", "JOURNAL_STREAM", "KEEP_ME=kept"})
    EXPECT_EQ(seen.find(absent), std::string::npos) << absent << " in\n" << seen;
}

TEST_F(ChildSpawn, ProgramsThatCannotRunSayWhy) {
  write("not-executable", "#!/bin/sh\nexit 0\n", 0644);
  write("runs", "#!/bin/sh\nexit 3\n");
  const char* const old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  ::setenv("PATH", ("/nonexistent:" + dir_).c_str(), 1);
  const struct {
    std::string program;
    bool search;
    int error;  // 0: it runs
  } cases[] = {
      {path("missing"), false, ENOENT},
      {path("not-executable"), false, EACCES},
      {dir_, false, EACCES},                // a directory
      {"runs", true, 0},                    // found on PATH
      {"not-executable", true, EACCES},     // found, but not runnable
      {"missing", true, ENOENT},
      {"runs", false, ENOENT},              // no search: a name relative to the working directory
      {"", true, ENOENT},
  };
  for (const auto& c : cases) {
    ChildSpec spec;
    spec.argv = {c.program};
    spec.search_path = c.search;
    const ChildRun run = run_child_until(spec, Clock::now() + 5s);
    EXPECT_EQ(run.started, c.error == 0) << c.program;
    EXPECT_EQ(run.error, c.error) << c.program;
    if (run.started) {
      EXPECT_TRUE(run.end.exited);
      EXPECT_EQ(run.end.code, 3);
    }
  }
  ::setenv("PATH", saved.c_str(), 1);
}

// At the deadline the child and everything in its group are killed; what a child leaves
// behind when it ends goes with it when asked.
TEST_F(ChildSpawn, DeadlinesAndLeftoversTakeTheWholeGroup) {
  ChildSpec hangs;
  hangs.argv = {"/bin/sh", "-c", "(sleep 1; echo late > '" + path("late") + "') & sleep 5"};
  const auto start = Clock::now();
  const ChildRun run = run_child_until(hangs, start + 200ms);
  EXPECT_TRUE(run.started);
  EXPECT_TRUE(run.timed_out);
  EXPECT_FALSE(run.succeeded());
  EXPECT_EQ(run.end.signal, SIGKILL);
  EXPECT_LT(Clock::now() - start, 2s);

  ChildSpec leaves;
  leaves.argv = {"/bin/sh", "-c", "(sleep 1; echo left > '" + path("left") + "') & exit 0"};
  EXPECT_TRUE(run_child_until(leaves, Clock::now() + 5s).succeeded());
  ChildSpec keeps = leaves;
  keeps.argv[2] = "(sleep 1; echo kept > '" + path("kept") + "') & exit 0";
  EXPECT_TRUE(run_child_until(keeps, Clock::now() + 5s, false).succeeded());

  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(std::filesystem::exists(path("late")));
  EXPECT_FALSE(std::filesystem::exists(path("left")));
  EXPECT_TRUE(std::filesystem::exists(path("kept")));
}

// The watcher reports the leader's end as it happens, and keeps its group until the limit,
// when the owner asks, or when it goes.
TEST_F(ChildSpawn, AWatchedChildReportsItsEndAndItsGroupGoesAtTheLimit) {
  std::atomic<int> ends{0};
  std::atomic<int> code{-1};
  auto on_end = [&](const ChildEnd& e) {
    code = e.exited ? e.code : -e.signal;
    ++ends;
  };
  auto wait_for = [&](int n) {
    for (int i = 0; i < 500 && ends < n; ++i) std::this_thread::sleep_for(10ms);
    return ends == n;
  };
  int error = 0;
  ChildSpec spec;
  spec.argv = {"/bin/sh", "-c", "(sleep 0.6; echo left > '" + path("left") + "') & exit 4"};
  auto quick = WatchedChild::start(spec, 300ms, on_end, &error);
  ASSERT_TRUE(quick);
  ASSERT_TRUE(wait_for(1));
  EXPECT_EQ(code, 4);
  ChildEnd end;
  EXPECT_TRUE(quick->ended(&end));
  std::this_thread::sleep_for(900ms);
  EXPECT_TRUE(quick->over());
  EXPECT_FALSE(std::filesystem::exists(path("left"))) << "its group outlived the limit";

  spec.argv = {"/bin/sleep", "10"};
  auto slow = WatchedChild::start(spec, 300ms, on_end, &error);
  ASSERT_TRUE(slow);
  ASSERT_TRUE(wait_for(2));
  EXPECT_EQ(code, -SIGKILL);

  auto asked = WatchedChild::start(spec, 10s, on_end, &error);
  ASSERT_TRUE(asked);
  asked->kill_group();
  ASSERT_TRUE(wait_for(3));
  EXPECT_EQ(code, -SIGKILL);

  auto closed = WatchedChild::start(spec, 10s, on_end, &error);
  ASSERT_TRUE(closed);
  const auto t0 = Clock::now();
  closed->close();
  EXPECT_LT(Clock::now() - t0, 2s);
  EXPECT_TRUE(closed->ended(&end));
  EXPECT_EQ(end.signal, SIGKILL);
  EXPECT_EQ(ends, 3) << "an end found while closing is not reported";

  spec.argv = {path("missing")};
  EXPECT_FALSE(WatchedChild::start(spec, 1s, on_end, &error));
  EXPECT_EQ(error, ENOENT);
}

}  // namespace
