// The noxctl program, run as a separate process against a server in this process.
#include <fcntl.h>
#include <libgen.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "helper/cfg_helper.h"
#include "helper/clock.h"
#include "ipc/control_client.h"
#include "ipc/ipc_server.h"
#include "ipc/nox_ipc_server.h"
#include "ipc/status_reports.h"
#include "ipc_test_support.h"
#include "logger/log_ops.h"

namespace {

// build/noxctl sits beside build/test_ipc.
std::string noxctl_path() {
  // readlink does not add a terminating zero; the zeroed buffer and the size - 1 limit keep the
  // result terminated.
  char self[PATH_MAX] = {};
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  // execv does not search PATH, so this bare name resolves against the current directory.
  if (n <= 0) return "noxctl";
  return std::string(::dirname(self)) + "/noxctl";
}

// Runs noxctl as a child process with its standard input, output and error on pipes. The order is
// start, then optionally wait_for_output and interrupt, then finish, which drains both outputs,
// reaps the child and closes the read ends; each start needs exactly one finish.
class Noxctl {
 public:
  struct Result {
    int status = -1;
    std::string out, err;
  };

  void start(const std::vector<std::string>& args, const std::string& input = "") {
    int in[2], out[2], err[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(err), 0);
    const std::string path = noxctl_path();
    // argv[0] is the program path; the pointers into all stay valid because all outlives execv and
    // is not changed after they are taken.
    std::vector<std::string> all = {path};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // The child gets copies of the argument strings, so the pointers in argv are valid in both
    // processes.
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      // Only 0, 1 and 2 stay open in the child; a leftover copy of in[1] there would keep its own
      // standard input from ever reaching end of file.
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
      ::execv(path.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The input is written in one call before closing; closing in[1] then gives the child end of
    // file, so a prompt reading standard input sees nothing more after the input.
    if (!input.empty()) [[maybe_unused]] ssize_t w = ::write(in[1], input.data(), input.size());
    ::close(in[1]);
    // The parent has closed its copies of the write ends, so these read ends reach end of file
    // once the child and anything it started have closed theirs.
    out_fd_ = out[0];
    err_fd_ = err[0];
  }

  // Collects output until out holds text (or the program ends, or the time is up).
  bool wait_for_output(const std::string& text, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (result_.out.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      // Stops when the time is up, when both pipes are closed, or when a poll returns nothing; the
      // final find still catches text that arrived on the last pump.
      if (left.count() <= 0 || !pump(static_cast<int>(left.count()))) return result_.out.find(text) != std::string::npos;
    }
    return true;
  }

  // SIGINT is how a user stops watch; the tests expect it to exit with status 0.
  void interrupt() { ::kill(pid_, SIGINT); }

  Result finish() {
    // Reads until both pipes reach end of file, or until 10 s pass with nothing to read, before
    // waiting for the child.
    while (pump(10000)) {
    }
    int st = 0;
    ::waitpid(pid_, &st, 0);
    // A child ended by a signal is reported shell-style as 128 plus the signal number, for example
    // SIGINT (2) gives 130.
    result_.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    ::close(out_fd_);
    ::close(err_fd_);
    return result_;
  }

 private:
  // Reads what is there; false once both outputs are closed or nothing came in time.
  bool pump(int ms) {
    // Both fds are polled on every call, even one already at end of file; reading it again returns
    // 0 and only sets its flag again.
    pollfd p[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (out_done_ && err_done_) return false;
    // A timeout (0) or an error (-1) ends the pumping.
    if (::poll(p, 2, ms) <= 0) return false;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      // A closed pipe reports POLLHUP, so the read below returns 0 and marks that output done.
      if (!p[i].revents) continue;
      const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
      if (n <= 0) {
        (i == 0 ? out_done_ : err_done_) = true;
        p[i].fd = -1;
      } else {
        (i == 0 ? result_.out : result_.err).append(buf, static_cast<std::size_t>(n));
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  bool out_done_ = false, err_done_ = false;
  Result result_;
};

// SetUp saves the process-wide state that commands change (the accepted events mask, debug_mode
// and the clock), and TearDown puts it back. The tree holds ups1 at the root, connected and heard
// 5 s ago by the fake clock, and ups2 in cluster rack, not connected, powered by LS1.
class NoxctlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Bit i of the mask is event i; TearDown writes each bit back the same way.
    saved_events_ = accepted_events->bits();
    saved_debug_ = debug_mode.load();
    ASSERT_EQ(::access(noxctl_path().c_str(), X_OK), 0) << "build the noxctl target: " << noxctl_path();
    path = dir.file("nox.ipc");
    host.sink = &server;
    previous_clock_ = set_clock(&clock);
    status::AgentFacts facts;
    facts.version = "1.2.3";
    // 3700 s before now: the status text shows it as "up 1 h 1 min" (3700 = 3600 + 100, and 100 s
    // is 1 min once seconds are dropped).
    facts.started = clock.now() - 3700;
    facts.base_dir = "/srv/nox/";
    facts.config_path = "/srv/nox/Noxguard.conf";
    // Known with stage 0, which the status text shows as "not running".
    facts.sequence.known = true;
    host.set_facts(facts);
    // Gives ups1 the "last heard 5 s ago" of the expected text.
    add_connected(host.tree, "ups1", 30)->lastRecvTime = clock.now() - 5;
    ClusterPtr rack = host.tree.addCluster("rack");
    RemotePtr r2 = rack->addRemote("ups2", "", "M2", "LS1");
    r2->setConnStatus(NotConnected);
    ASSERT_TRUE(server.Create(path));
    // Shorter than the agent's second, but longer than the pause that ends a frame
    // without a zero byte.
    server.connection()->SetPushSpacing(std::chrono::milliseconds(300));
  }
  void TearDown() override {
    // Restores every event from its saved bit, so events the tests accept or refuse do not leak
    // into the next test.
    for (int i = 0; i < kEventCount; ++i) accepted_events->set(i, (saved_events_ >> i) & 1u);
    debug_mode = saved_debug_;  // `debug-on` turns it on for the whole process
    set_clock(previous_clock_);
  }

  // Puts --socket first so every command goes to this fixture's server; the child runs to its end
  // before the result comes back.
  Noxctl::Result run(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {"--socket", path});
    Noxctl p;
    p.start(args, input);
    return p.finish();
  }

  // Runs the posted jobs and returns their calls, as the main thread would.
  std::vector<std::string> jobs() { return host.run_jobs(); }

  // Changes the tree as the channel's thread would see it.
  template <class F>
  void edit(F f) {
    // Takes tree_mutex as the channel's thread does, so the server never sees the tree half
    // changed.
    wxMutexLocker lock(tree_mutex);
    f(host.tree);
  }

  // Declared before server and host, so it is destroyed after both.
  FakeClock clock;
  TempDir dir;
  std::string path;
  FakeHost host;
  NOXIPCServer server{host};

 private:
  uint16_t saved_events_ = 0;
  bool saved_debug_ = false;
  const Clock* previous_clock_ = nullptr;
};

TEST_F(NoxctlTest, StatusAsTextAndJson) {
  auto r = run({"status"});
  EXPECT_EQ(r.status, 0) << r.err;
  // ups1 sits directly under the root, so it has no [cluster] tag; ups2 was never given a delay or
  // a last receive time, so both show as unknown and never heard.
  EXPECT_EQ(r.out,
            "Noxguard 1.2.3, up 1 h 1 min, working directory /srv/nox/\n"
            "Configuration: /srv/nox/Noxguard.conf\n"
            "Action: Shutdown\n"
            "Host verdict: Normal\n"
            "Shutdown sequence: not running\n"
            "\n"
            "Cluster rack: Normal, 1 remote\n"
            "\n"
            "ups1\n"
            "  Connection: Connected, last heard 5 s ago\n"
            "  Status: Normal\n"
            "  Power by: Master, power source 0\n"
            "  UPS shutdown delay: 30 s\n"
            "  Model: Model-ups1, IP: 127.0.0.2, host name: host-ups1\n"
            "\n"
            "ups2 [rack]\n"
            "  Connection: Not Connected, never heard\n"
            "  Status: Unknown\n"
            "  Power by: LS1, power source 0\n"
            "  UPS shutdown delay: unknown\n"
            "  Model: M2\n");
  // The same facts as JSON: values that are not known are null, and cluster is null for a remote
  // at the root.
  r = run({"status", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"version\":\"1.2.3\",\"uptime\":3700,\"base_dir\":\"/srv/nox/\",\"config\":\"/srv/nox/Noxguard.conf\","
            "\"action\":1,\"verdict\":1,\"sequence\":{\"stage\":0,\"seconds\":null},"
            "\"rehearsal\":{\"stage\":0,\"seconds\":null},"
            "\"clusters\":[{\"name\":\"rack\",\"verdict\":1,\"members\":1}],"
            "\"remotes\":[{\"name\":\"ups1\",\"cluster\":null,\"connection\":2,\"status\":1,\"ups_shutdown_delay\":30,"
            "\"power_source\":0,\"power_by\":\"\",\"events\":\"11111111111111\",\"active_events\":[],"
            "\"last_heard\":5,\"last_word\":false,\"model\":\"Model-ups1\",\"ip\":\"127.0.0.2\",\"host_name\":\"host-ups1\"},"
            "{\"name\":\"ups2\",\"cluster\":\"rack\",\"connection\":1,\"status\":0,\"ups_shutdown_delay\":null,"
            "\"power_source\":0,\"power_by\":\"LS1\",\"events\":\"00000000000001\",\"active_events\":[],"
            "\"last_heard\":null,\"last_word\":false,\"model\":\"M2\",\"ip\":\"\",\"host_name\":\"\"}]}\n");
}

// A card lost while Shutting shows as not connected, reporting nothing, while its last
// report keeps the host's verdict at Shutting.
TEST_F(NoxctlTest, StatusShowsACardLostWhileShutting) {
  edit([](Cluster& t) {
    Remote* r = t.findRemote("ups1");
    // The Shutting report comes first, then the connection is lost, which is the order that leaves
    // a last report behind.
    r->setEventStatus(AcFail, Shutting);
    r->setConnStatus(NotConnected);
  });
  auto r = run({"status"});
  // The lost card's last Shutting report still sets the host verdict, even though its own status
  // now shows Unknown.
  EXPECT_NE(r.out.find("Host verdict: Shutting\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ups1\n"
                       "  Connection: Not Connected, last heard 5 s ago\n"
                       "  Status: Unknown\n"
                       "  Lost while Shutting: its last report still counts\n"),
            std::string::npos)
      << r.out;
  r = run({"status", "--json"});
  EXPECT_NE(r.out.find("\"connection\":1,\"status\":0,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"last_word\":true"), std::string::npos) << r.out;
}

TEST_F(NoxctlTest, StatusNamesActiveEventsAndTheCountdown) {
  edit([](Cluster& t) {
    t.findRemote("ups1")->setEventStatus(WSS, Warning);
    t.findRemote("ups1")->setEventStatus(AcFail, Shutting);
  });
  // Stage 3 with 42 s left, shown in the text as the shutdown script running.
  host.set_sequence(true, 3, 42);
  auto r = run({"status"});
  EXPECT_NE(r.out.find("Shutdown sequence: shutdown script running, 42 s left\n"), std::string::npos) << r.out;
  // Both active events appear, each with its own level, after the remote's overall status.
  EXPECT_NE(r.out.find("  Status: Shutting: Ac Fail (Shutting), Weekly Schedule Shutdown (Warning)\n"),
            std::string::npos)
      << r.out;
  r = run({"status", "--json"});
  EXPECT_NE(r.out.find("\"sequence\":{\"stage\":3,\"seconds\":42}"), std::string::npos) << r.out;
  // In the JSON, active_events carries the short event names rather than the display names.
  EXPECT_NE(r.out.find("\"events\":\"31112111111111\",\"active_events\":[\"AcFail\",\"WSS\"]"), std::string::npos)
      << r.out;
}

// A rehearsal is shown apart from the real sequence, which stays "not running": monitoring
// is told of it as a warning, not as a host about to be powered off.
TEST_F(NoxctlTest, StatusShowsARehearsalApartFromTheSequence) {
  // Removing rack drops the unconnected ups2, whose absence would otherwise make check CRITICAL,
  // so the rehearsal is the only warning left.
  edit([](Cluster& t) { t.removeNode("rack"); });
  host.set_rehearsal(2, 12);
  auto r = run({"status"});
  EXPECT_NE(r.out.find("Shutdown sequence: not running\n"
                       "Shutdown rehearsal (nothing will be switched off): shutdown delay, 12 s left\n"),
            std::string::npos)
      << r.out;
  r = run({"status", "--json"});
  EXPECT_NE(r.out.find("\"sequence\":{\"stage\":0,\"seconds\":null},\"rehearsal\":{\"stage\":2,\"seconds\":12},"),
            std::string::npos)
      << r.out;
  r = run({"check"});
  // A rehearsal alone is a warning, exit status 1, not the critical status of a running sequence.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "NOXGUARD WARNING: shutdown rehearsal: shutdown delay, 12 s left\n");
  r = run({"metrics"});
  // The metrics keep the real sequence at stage 0 and report the rehearsal in its own series.
  EXPECT_NE(r.out.find("noxguard_sequence_stage 0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("noxguard_rehearsal_stage 2\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("noxguard_rehearsal_seconds_left 12\n"), std::string::npos) << r.out;

  host.set_rehearsal(3, 4);
  EXPECT_NE(run({"status"}).out.find("Shutdown rehearsal (nothing will be switched off): shutdown script running, 4 s left\n"),
            std::string::npos);
  // Stage 0 ends the rehearsal: it disappears from the status, and check is back to OK.
  host.set_rehearsal(0);
  r = run({"status"});
  EXPECT_EQ(r.out.find("rehearsal"), std::string::npos) << r.out;
  EXPECT_EQ(run({"check"}).status, 0);
}

// The fields both print for a remote carry the same names and values.
TEST_F(NoxctlTest, StatusJsonSpeaksAsWatchJson) {
  edit([](Cluster& t) {
    t.findRemote("ups1")->setEventStatus(OverTp, Warning);
    t.findRemote("ups1")->setPowerSource(2);
  });
  const std::string status = run({"status", "--json"}).out;
  Noxctl watch;
  // Started by hand rather than through run(), because watch runs until it is interrupted.
  watch.start({"--socket", path, "watch", "--json"});
  // "start:" schedules the full status push; run it as the main thread would.
  for (int i = 0; i < 200 && host.pending_jobs() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  jobs();
  ASSERT_TRUE(watch.wait_for_output("\"name\":\"ups1\"", 5000));
  watch.interrupt();
  const std::string pushed = watch.finish().out;
  const std::size_t at = pushed.find("\"name\":\"ups1\"");
  ASSERT_NE(at, std::string::npos) << pushed;
  // From ups1's name to the end of its line, so keys from other remotes cannot match.
  const std::string line = pushed.substr(at, pushed.find('\n', at) - at);
  for (const char* key : {"\"connection\":", "\"ups_shutdown_delay\":", "\"power_source\":", "\"events\":",
                          "\"ip\":", "\"host_name\":"}) {
    const std::size_t k = line.find(key);
    ASSERT_NE(k, std::string::npos) << key << " in " << line;
    // Each field runs from its key to the next ',' or '}', for example "connection":2, and must
    // appear verbatim in the status JSON.
    const std::size_t end = line.find_first_of(",}", k + std::string(key).size());
    const std::string field = line.substr(k, end - k);
    EXPECT_NE(status.find(field), std::string::npos) << field << " not in " << status;
  }
}

// The cases run in order on one tree, and each setup builds on the last. Case 2 removes rack for
// good; case 3's WSS warning is still set in case 4, which is why the sequence line also names it;
// case 6 resets every event to Normal; case 7 removes ups1, the last remote.
TEST_F(NoxctlTest, CheckExitsWithTheMonitoringConvention) {
  struct Case {
    const char* what;
    std::function<void()> setup;
    int status;
    std::string line;
  } cases[] = {
      {"a card not connected", [] {}, 2, "NOXGUARD CRITICAL: ups2 not connected\n"},
      {"all connected", [this] { edit([](Cluster& t) { t.removeNode("rack"); }); }, 0,
       "NOXGUARD OK: 1 remote connected, host verdict Normal\n"},
      {"a warning", [this] { edit([](Cluster& t) { t.findRemote("ups1")->setEventStatus(WSS, Warning); }); }, 1,
       "NOXGUARD WARNING: ups1 Warning: Weekly Schedule Shutdown (Warning)\n"},
      {"a sequence running", [this] { host.set_sequence(true, 2, 57); }, 2,
       "NOXGUARD CRITICAL: shutdown sequence: shutdown delay, 57 s left; ups1 Warning: Weekly Schedule Shutdown "
       "(Warning)\n"},
      {"a Shutting verdict",
       [this] {
         host.set_sequence(true);
         edit([](Cluster& t) { t.findRemote("ups1")->setEventStatus(AcFail, Shutting); });
       },
       2, "NOXGUARD CRITICAL: host verdict Shutting\n"},
      {"the stage unknown",
       [this] {
         host.set_sequence(false);
         edit([](Cluster& t) {
           for (int i = 0; i < kEventCount; ++i) t.findRemote("ups1")->setEventStatus(i, Normal);
         });
       },
       1, "NOXGUARD WARNING: shutdown sequence stage unknown\n"},
      {"no remotes", [this] {
         host.set_sequence(true);
         edit([](Cluster& t) { t.removeNode("ups1"); });
       },
       1, "NOXGUARD WARNING: no remotes configured\n"},
  };
  for (const auto& c : cases) {
    c.setup();
    const auto r = run({"check"});
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, c.line) << c.what;
  }
  // The later --socket points at a missing socket: check reports UNKNOWN with status 3.
  const auto r = run({"--socket", dir.file("none.ipc"), "check"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "NOXGUARD UNKNOWN: the agent is not running\n");
}

TEST_F(NoxctlTest, MetricsInTheTextExpositionFormat) {
  edit([](Cluster& t) {
    // A name holding a quote and a backslash: the label must escape both, q"uo\te becoming
    // q\"uo\\te.
    add_connected(t, "q\"uo\\te", 40)->setEventStatus(WSS, Warning);
    t.findCluster("rack")->name = "r\"a\\ck";
  });
  host.set_sequence(true, 2, 57);
  auto r = run({"metrics"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string& m = r.out;
  for (const char* line : {
           "# TYPE noxguard_up gauge\nnoxguard_up 1\n",
           "noxguard_info{version=\"1.2.3\"} 1\n",
           "noxguard_uptime_seconds 3700\n",
           "noxguard_sequence_stage 2\n",
           "noxguard_sequence_seconds_left 57\n",
           "noxguard_host_verdict 2\n",
           "noxguard_cluster_verdict{cluster=\"r\\\"a\\\\ck\"} 1\n",
           "noxguard_remote_connected{remote=\"ups1\",cluster=\"\"} 1\n",
           "noxguard_remote_connected{remote=\"ups2\",cluster=\"r\\\"a\\\\ck\"} 0\n",
           "noxguard_remote_connected{remote=\"q\\\"uo\\\\te\",cluster=\"\"} 1\n",
           "noxguard_remote_event_status{remote=\"q\\\"uo\\\\te\",cluster=\"\",event=\"WSS\"} 2\n",
           "noxguard_remote_ups_shutdown_delay_seconds{remote=\"ups1\",cluster=\"\"} 30\n",
           "noxguard_remote_last_heard_seconds{remote=\"ups1\",cluster=\"\"} 5\n",
       })
    EXPECT_NE(m.find(line), std::string::npos) << line << "\nin\n" << m;
  EXPECT_EQ(m.find("noxguard_remote_ups_shutdown_delay_seconds{remote=\"ups2\""), std::string::npos)
      << "an unknown delay is left out, not written as 65535";
  // Every line is a comment of a family declared once, or a sample of the family declared last.
  const std::regex sample(R"(^(noxguard_[a-z_]+)(\{([a-z_]+="([^"\\]|\\.)*",?)*\})? -?[0-9]+$)");
  std::istringstream in(m);
  std::string line, family;
  std::vector<std::string> seen;
  while (std::getline(in, line)) {
    std::smatch match;
    // The family is the word after "# HELP ", up to the next space.
    if (line.rfind("# HELP ", 0) == 0) {
      family = line.substr(7, line.find(' ', 7) - 7);
      // A family may be declared only once in the whole output.
      EXPECT_EQ(std::count(seen.begin(), seen.end(), family), 0) << family;
      seen.push_back(family);
    } else if (line.rfind("# TYPE ", 0) == 0) {
      // Every TYPE line follows the HELP of its own family and declares a gauge.
      EXPECT_EQ(line, "# TYPE " + family + " gauge");
    } else {
      ASSERT_TRUE(std::regex_match(line, match, sample)) << line;
      // A sample belongs to the family declared last, so samples of one family stay together.
      EXPECT_EQ(match[1].str(), family) << line;
    }
  }
  // With no agent the output still declares noxguard_up and gives it 0, with exit status 3.
  r = run({"--socket", dir.file("none.ipc"), "metrics"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "# HELP noxguard_up Whether the agent answered noxctl (1) or not (0).\n"
                   "# TYPE noxguard_up gauge\nnoxguard_up 0\n");
}

TEST_F(NoxctlTest, ShowConfigPrintsWhatASaveWouldWrite) {
  host.cfg.set_shut_delay(77);
  const auto r = run({"show-config"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string expected;
  {
    // Built under tree_mutex because it reads the tree and settings, as the server's thread does.
    wxMutexLocker lock(tree_mutex);
    ASSERT_TRUE(NOXCfgHelper::document_text(&host.cfg, &host.tree, expected));
  }
  // The output is the document with exactly one final newline, added only when the document lacks
  // one.
  EXPECT_EQ(r.out, expected + (expected.back() == '\n' ? "" : "\n"));
  EXPECT_NE(r.out.find("<ShutDelay>77</ShutDelay>"), std::string::npos) << r.out;
  EXPECT_EQ(host.immediate_saves, 0) << "showing writes nothing";
}

TEST_F(NoxctlTest, RefusalsAreExplainedBeforeAnythingIsSent) {
  struct Case {
    std::vector<std::string> args;
    std::string why;
  } cases[] = {
      {{"add-remote", "ups9", "", "M", "", "--cluster", "nowhere"}, "there is no cluster nowhere"},
      {{"add-remote", "ups1", "", "M", ""}, "the name ups1 is taken by a remote"},
      {{"add-remote", "rack", "", "M", ""}, "the name rack is taken by a cluster"},
      {{"add-remote", "ups5", "", "M", "LS9"}, "the power source \"LS9\" is not Master, LS1 or LS2"},
      {{"add-remote", "bad\x01name", "", "M", ""}, "the remote name holds a control character"},
      {{"add-cluster", "inner", "--cluster", "rack"}, "clusters cannot be nested"},
      {{"add-cluster", "ups2"}, "the name ups2 is taken by a remote"},
      {{"move", "ups1", "nowhere"}, "there is no cluster nowhere"},
      {{"move", "nobody"}, "there is no remote or cluster nobody"},
      {{"move", "rack", "rack"}, "clusters cannot be nested"},
      {{"remove", "nobody"}, "there is no remote or cluster nobody"},
      {{"remove", "ups1", "--cluster", "rack"}, "cluster rack holds no remote ups1"},
      {{"rename-cluster", "nowhere", "x"}, "there is no cluster nowhere"},
      {{"rename-cluster", "rack", "ups1"}, "the name ups1 is taken by a remote"},
      {{"rename-cluster", "rack", ""}, "the cluster name is empty"},
      {{"set-remote-model", "nobody", "X"}, "there is no remote nobody"},
      {{"set-remote-power", "ups1", "LS3"}, "the power source \"LS3\" is not Master, LS1 or LS2"},
      {{"set", "shutdelay", "-1"}, "shutdelay takes whole seconds from 0 to 65536, not \"-1\""},
      {{"set", "max_script_time", "10m"}, "max_script_time takes whole seconds from 0 to 65536"},
      {{"set", "action", "7"}, "action takes 0 (warning), 1 (shutdown) or 2 (sleep), not \"7\""},
  };
  // Snapshot of the top-level count and the full report, taken under the lock, to prove afterwards
  // that no case changed the tree.
  const std::string before = [this] {
    wxMutexLocker lock(tree_mutex);
    return std::to_string(host.tree.children.size()) + full_status_report(host.tree);
  }();
  for (const auto& c : cases) {
    const auto r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args[1];
    EXPECT_NE(r.err.find(c.why), std::string::npos) << c.args[0] << " " << c.args[1] << ": " << r.err;
    // The error must be noxctl's own judgement, not the agent's refusal passed on.
    EXPECT_EQ(r.err.find("the agent refused"), std::string::npos) << r.err;
  }
  wxMutexLocker lock(tree_mutex);
  EXPECT_EQ(std::to_string(host.tree.children.size()) + full_status_report(host.tree), before);
  // The refused "set action 7" left the action at its default, 1.
  EXPECT_EQ(host.cfg.action(), 1);
  // No refused command posted a job.
  EXPECT_EQ(host.pending_jobs(), 0u);
}

// The cases run in order on one configuration: WSS is turned off and on again and OverTp turned
// on, which the checks after the loop confirm.
TEST_F(NoxctlTest, AcceptTakesEventNamesAndCodes) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"set", "accept", "WSS", "off"}, 0, ""},  {{"get", "accept", "4"}, 0, "0\n"},
      {{"get", "accept", "wss"}, 0, "0\n"},      {{"set", "accept", "4", "on"}, 0, ""},
      {{"get", "accept", "WSS"}, 0, "1\n"},      {{"set", "accept", "overtp", "on"}, 0, ""},
      {{"get", "accept", "3"}, 0, "1\n"},        {{"set", "accept", "Bogus", "on"}, 2, ""},
      {{"set", "accept", "14", "on"}, 2, ""},    {{"get", "accept", "Ac Fail"}, 2, ""},
  };
  for (const auto& c : cases) {
    const auto r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[1] << " " << c.args[2] << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[2];
    // Status 2 means the event itself was not recognised: a bad name, the code 14, or the display
    // name "Ac Fail" with its space.
    if (c.status == 2) {
      EXPECT_NE(r.err.find("unknown event"), std::string::npos) << r.err;
    }
  }
  EXPECT_TRUE(host.cfg.is_event_accepted(WSS));
  EXPECT_TRUE(host.cfg.is_event_accepted(OverTp));
}

TEST_F(NoxctlTest, ProtectNowWithoutAnActionIsRefusedAndSaysWhy) {
  host.cfg.set_action(0);
  // --yes skips the question, so the refusal comes from the configured action alone.
  const auto r = run({"protect-now", "--yes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no protective action is configured (Action 0 only reports events)"), std::string::npos)
      << r.err;
  EXPECT_TRUE(jobs().empty()) << "nothing was asked of the agent";
}

TEST_F(NoxctlTest, GetReadsWhatTheAgentShows) {
  host.cfg.set_shut_delay(120);
  host.cfg.set_action(2);
  // The password is shown to get like any other setting.
  host.cfg.set_pwd("s3cret");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"get", "shutdelay"}, 0, "120\n"},
      {{"get", "action"}, 0, "2\n"},
      {{"get", "pwd"}, 0, "s3cret\n"},
      {{"get", "ignore_restore"}, 0, "0\n"},
      {{"get", "enable_script"}, 0, "0\n"},
      {{"get", "accept", "0"}, 0, "1\n"},
      {{"get", "accept", "2"}, 0, "0\n"},
      {{"get", "script"}, 1, ""},  // not shown while the script is off
      {{"get", "alias"}, 1, ""},   // never shown
      {{"get", "colour"}, 2, ""},
      {{"get", "accept", "14"}, 2, ""},
  };
  // Status 1 is a setting that exists but is not shown; status 2 is an unknown setting or event
  // code.
  for (const auto& c : cases) {
    const auto r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[1] << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[1];
  }
  const auto all = run({"get", "accept"});
  // Listing every event begins with codes 0 to 2, each with its display name and whether it is
  // accepted.
  EXPECT_EQ(all.out.rfind("0 Ac Fail: enable\n1 Battery Low: enable\n2 UPS Overload: disable\n", 0), 0u) << all.out;
}

TEST_F(NoxctlTest, SetChangesSettingsAndReportsRefusals) {
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"set", "shutdelay", "30"}, 0},    {{"set", "shutdelay", "-1"}, 1}, {{"set", "shutdelay", "30s"}, 1},
      {{"set", "enable_script", "on"}, 0}, {{"set", "enable_script", "maybe"}, 2},
      {{"set", "action", "sleep"}, 0},    {{"set", "action", "7"}, 1},
      {{"set", "accept", "3", "off"}, 0}, {{"set", "accept", "3"}, 2},
      {{"set", "script", "/root/a b.sh"}, 0}, {{"set", "colour", "red"}, 2},
  };
  // The cases run in order, so the values checked after the loop are those of the last successful
  // set for each setting.
  for (const auto& c : cases) {
    const auto r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[1] << " " << c.args[2] << ": " << r.err;
    // A refused value is explained as "cannot set NAME: NAME takes ..."; status 2 cases (an
    // unknown setting, a bad on/off, a missing on/off) are usage errors and are not checked this
    // way.
    if (c.status == 1) {
      EXPECT_NE(r.err.find("cannot set " + c.args[1] + ": " + c.args[1] + " takes"), std::string::npos) << r.err;
    }
  }
  EXPECT_EQ(host.cfg.shut_delay(), 30u);
  EXPECT_TRUE(host.cfg.enable_script());
  // "sleep" was taken by name and stored as 2.
  EXPECT_EQ(host.cfg.action(), 2);
  EXPECT_FALSE(host.cfg.is_event_accepted(3));
  EXPECT_EQ(host.cfg.script(), "/root/a b.sh");
  accepted_events->set(3, true);
  EXPECT_EQ(run({"get", "script"}).out, "/root/a b.sh\n");  // shown now that the script is on
}

// The cases run in order on one tree, so later ones see earlier changes; for example
// "rename-cluster shelf room" is refused because room was added first, and ups,3 and ups4 are
// added to shelf before it is renamed to Shelf.
TEST_F(NoxctlTest, TreeEdits) {
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"add-cluster", "room"}, 0},
      {{"add-cluster", "shelf"}, 0},
      {{"add-cluster", "inner", "--cluster", "room"}, 1},  // clusters are not nested
      {{"add-remote", "ups,3", "", "M3", "LS2", "--cluster", "shelf"}, 0},
      {{"add-remote", "ups4", "", "M4", "", "--cluster", "shelf"}, 0},  // empty: Master
      {{"add-remote", "ups5", "", "M5", "LS9"}, 1},
      {{"add-remote", "ups1", "2993", "M", ""}, 1},  // the name is taken
      {{"add-remote", "room", "2993", "M", ""}, 1},  // by a cluster
      {{"move", "ups1", "shelf"}, 0},
      {{"move", "room", "shelf"}, 1},  // not into a cluster
      {{"set-remote-model", "ups1", "Big"}, 0},
      {{"set-remote-power", "ups2", "LS2"}, 0},
      {{"set-remote-power", "ups4", "LS1"}, 0},
      {{"set-remote-power", "ups4", ""}, 0},
      {{"rename-cluster", "shelf", "room"}, 1},
      {{"rename-cluster", "shelf", ""}, 1},
      {{"rename-cluster", "shelf", "Shelf"}, 0},
      {{"rename-cluster", "a)b", "x"}, 2},
      {{"remove", "rack"}, 0},
      {{"remove", "nobody"}, 1},
      {{"add-cluster"}, 2},
  };
  for (const auto& c : cases) {
    const auto r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
  }
  wxMutexLocker lock(tree_mutex);  // the server's thread made the changes
  const Cluster* shelf = host.tree.findCluster("Shelf");
  ASSERT_NE(shelf, nullptr);
  // A cluster added without --cluster sits directly under the root.
  EXPECT_EQ(shelf->parent, &host.tree);
  EXPECT_EQ(host.tree.find("inner"), nullptr);
  ASSERT_NE(host.tree.findRemote("ups4"), nullptr);
  // After LS1 was set, an empty power source turned ups4 back to Master.
  EXPECT_EQ(host.tree.findRemote("ups4")->getPowerBy(), "Master");
  ASSERT_NE(host.tree.findRemote("ups1"), nullptr);
  // The move put ups1 into shelf, renamed to Shelf before the checks.
  EXPECT_EQ(host.tree.findRemote("ups1")->parent, shelf);
  EXPECT_EQ(host.tree.findRemote("ups1")->getModel(), "Big");
  ASSERT_NE(host.tree.findRemote("ups,3"), nullptr);
  EXPECT_EQ(host.tree.findRemote("ups,3")->getServ(), "2993");  // empty port: the default
  // Removing rack also removed ups2, which was inside it.
  EXPECT_EQ(host.tree.find("rack"), nullptr);
}

TEST_F(NoxctlTest, CommandsThatBecomeJobs) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::vector<std::string> jobs;
  } cases[] = {
      {{"save"}, "", 0, {}},  // written before the answer, not as a job
      {{"exit"}, "", 0, {"exit"}},
      {{"debug-on"}, "", 0, {}},
      {{"protect-now"}, "no\n", 1, {}},
      {{"protect-now"}, "", 1, {}},
      {{"protect-now"}, "yes\n", 0, {"shut"}},
      {{"protect-now", "--yes"}, "", 0, {"shut"}},
  };
  // jobs() drains the queue after each case, so every case is judged only on the jobs it posted
  // itself.
  for (const auto& c : cases) {
    const auto r = run(c.args, c.input);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.input << ": " << r.err;
    EXPECT_EQ(jobs(), c.jobs) << c.args[0] << " " << c.input;
  }
}

TEST_F(NoxctlTest, SaveFailsWhenTheFileWasNotWritten) {
  // An atomic, as the server's thread reads it during the save.
  host.save_works = false;
  EXPECT_EQ(run({"save"}).status, 1);
  host.save_works = true;
  EXPECT_EQ(run({"save"}).status, 0);
  // Both saves reached the host, including the one the file system refused.
  EXPECT_EQ(host.immediate_saves, 2);
}

TEST_F(NoxctlTest, RawMessages) {
  // raw sends the text as it is and prints the answer unchanged.
  auto r = run({"raw", "request:get.exec_path"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "response:/srv/nox/\n");
  // A message the agent does not know is answered response:0, which gives exit status 1.
  r = run({"raw", "hello"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "response:0\n");
}

TEST_F(NoxctlTest, WatchPrintsEachPushUntilInterrupted) {
  for (bool json : {false, true}) {
    Noxctl p;
    std::vector<std::string> args = {"--socket", path, "watch"};
    if (json) args.push_back("--json");
    p.start(args);
    // "start:" schedules the full status push; run it as the main thread would.
    for (int i = 0; i < 200 && host.pending_jobs() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    jobs();
    // The expected lines below read this as stage 2 with 120 s left.
    server.Advise("shut_seq:2120");
    server.Advise("timeout:ups1");
    ASSERT_TRUE(p.wait_for_output(json ? "\"kind\":\"timeout\"" : "no answer from ups1", 5000));
    p.interrupt();
    const auto r = p.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    // The first of the full status push may already be on its way; the countdown overtakes
    // the rest of it.
    EXPECT_NE(r.out.find(json ? "\"kind\":\"remote_info\",\"name\":\"ups1\",\"connection\":2,\"ups_shutdown_delay\":30"
                              : "  ups1: Connected, UPS shutdown delay 30 s, power source 0, no warnings, ip "
                                "127.0.0.2, host host-ups1\n"),
              std::string::npos)
        << r.out;
    const std::string expected[] = {
        json ? "\"kind\":\"shut_seq\",\"stage\":2,\"seconds\":120" : "  shutdown delay: 120 s left\n",
        json ? "\"kind\":\"remote_info\",\"name\":\"ups2\",\"connection\":1,\"ups_shutdown_delay\":null"
             : "  ups2: Not Connected, UPS shutdown delay unknown",
        json ? "\"kind\":\"timeout\",\"names\":[\"ups1\"]" : "  no answer from ups1\n",
    };
    std::size_t at = 0;
    for (const auto& e : expected) {
      // Each text is looked for from where the last one was found, so the three must appear in
      // this order; a miss leaves at unchanged, so the later texts are still checked.
      const std::size_t hit = r.out.find(e, at);
      EXPECT_NE(hit, std::string::npos) << e << "\nin:\n" << r.out;
      if (hit != std::string::npos) at = hit;
    }
  }
}

TEST_F(NoxctlTest, ClearFailures) {
  auto r = run({"--socket", dir.file("none.ipc"), "status"});  // the later --socket wins
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("the agent is not running"), std::string::npos) << r.err;

  // Refused before anything is sent: the agent would drop it whole.
  r = run({"set", "alias", std::string(1002, 'm') + "request:save_complete"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("the agent takes at most 1024 bytes in one message"), std::string::npos) << r.err;
  EXPECT_TRUE(jobs().empty());

  // Every slot taken: a peer in the waiting line gets no answer until one is free.
  std::vector<std::unique_ptr<ipc::ControlClient>> occupants;
  // Fills every peer slot, each confirmed by an answered stop:, so no slot is left free for the
  // next peer.
  for (std::size_t i = 0; i < IPCConnection::kMaxPeers; ++i) {
    occupants.push_back(std::make_unique<ipc::ControlClient>());
    ASSERT_EQ(occupants.back()->connect(path), ipc::ControlClient::Connect::Ok);
    std::string answer;
    ASSERT_EQ(occupants.back()->ask("stop:", answer, 3000), ipc::ControlClient::Read::Message);
  }
  ipc::ControlClient waiting;
  // The connect itself succeeds, as the peer waits in the listen queue, but nothing answers it
  // within 300 ms.
  ASSERT_EQ(waiting.connect(path, 1000), ipc::ControlClient::Connect::Ok);
  std::string answer;
  EXPECT_EQ(waiting.ask("stop:", answer, 300), ipc::ControlClient::Read::Timeout);
  // And the waiting line full: a plain connect would block for good.
  for (int i = 0; i < 10; ++i) {
    occupants.push_back(std::make_unique<ipc::ControlClient>());
    // Connects with no wait until one times out, which means the listen queue is full; at most ten
    // more tries.
    if (occupants.back()->connect(path, 0) == ipc::ControlClient::Connect::Timeout) break;
  }
  const auto t0 = std::chrono::steady_clock::now();
  // With 0.3 s allowed, noxctl must give up on the connection, with exit status 5, well before 3
  // s.
  r = run({"--timeout", "0.3", "status"});
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_EQ(r.status, 5);
  EXPECT_NE(r.err.find("did not take the connection within 0.3 s"), std::string::npos) << r.err;
}

TEST(NoxctlDefaultSocket, FindsTheAgentWithoutBeingTold) {
  // Runs only when NOX_SANDBOX is exactly "1".
  if (const char* s = std::getenv("NOX_SANDBOX"); !s || std::string(s) != "1")
    GTEST_SKIP() << "uses /opt/nox, which only the sandbox makes private";
  FakeHost host;
  NOXIPCServer server(host);
  // No --socket below: noxctl must find this socket on its own.
  ASSERT_TRUE(server.Create(wxString("/opt/nox/nox.ipc")));
  Noxctl p;
  p.start({"raw", "request:get.exec_path"});
  const auto r = p.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "response:/srv/nox/\n");
}

TEST(NoxctlAccess, APeerTheAgentTurnsAwayIsTold) {
  class Refusing : public IPCServerConnection {
    // Turns away every peer, whatever its uid.
    bool AcceptPeer(uid_t) override { return false; }
  };
  class RefusingServer : public IPCServer {
    IPCServerConnection* OnAcceptConnection() override { return new Refusing; }
  };
  TempDir dir;
  RefusingServer server;
  ASSERT_TRUE(server.Create(dir.file("r.ipc")));
  Noxctl p;
  p.start({"--socket", dir.file("r.ipc"), "settings"});
  const auto r = p.finish();
  // Exit status 4, with a message naming who may connect.
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.err.find("only root and the agent's own user"), std::string::npos) << r.err;
}

// An agent from before the status document answers its request empty, and knows only the
// original commands: noxctl falls back or says so, and leaves the judging of changes to it.
TEST(NoxctlOlderAgent, FallsBackOrSaysSo) {
  struct Asked {
    std::mutex m;  // guards last: written on the server's thread
    std::string last;
  };
  class Older : public IPCServerConnection {
   public:
    explicit Older(Asked& a) : asked_(a) {}

   private:
    // Runs on the server's thread, so the last body is stored under the mutex; get.all_rt_info
    // answers the old text report, any other get answers empty, and everything else answers "1".
    std::string OnRequest(const std::string& body) override {
      {
        std::lock_guard<std::mutex> g(asked_.m);
        asked_.last = body;
      }
      if (body == "get.all_rt_info")
        return "ups1\nDevice Mode: M\nIP Address: 10.0.0.1\nHost Name: Unknown\nConnection Status: Connected\n"
               "Shutdown Status: Normal\nUPS Shutdown Delay: 30s\n\\\n";
      if (body.rfind("get", 0) == 0) return "";
      return "1";
    }
    Asked& asked_;
  };
  class OlderServer : public IPCServer {
   public:
    Asked asked;
    IPCServerConnection* OnAcceptConnection() override { return new Older(asked); }
  };
  TempDir dir;
  OlderServer server;
  ASSERT_TRUE(server.Create(dir.file("old.ipc")));
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--socket", dir.file("old.ipc")});
    Noxctl p;
    p.start(args);
    return p.finish();
  };
  auto r = run({"status"});
  EXPECT_EQ(r.status, 0) << r.err;
  // status falls back to the old text report, printed with its lines indented under the remote's
  // name.
  EXPECT_EQ(r.out.rfind("ups1\n  Device Mode: M\n", 0), 0u) << r.out;
  r = run({"check"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "NOXGUARD UNKNOWN: the agent does not offer its status document (an older version)\n");
  r = run({"show-config"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("a version without show-config"), std::string::npos) << r.err;
  r = run({"add-cluster", "rack"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::lock_guard<std::mutex> g(server.asked.m);
  // The old server keeps no tree, so noxctl cannot judge the name and sends the command as it is.
  EXPECT_EQ(server.asked.last, "fn.cluster.add_cluster()rack") << "sent without a judgement of its own";
}

TEST(NoxctlHelp, EveryCommandHasHelp) {
  for (const char* cmd : {"status", "settings", "get", "set", "add-remote", "add-cluster", "move", "remove",
                          "rename-cluster", "set-remote-model", "set-remote-power", "save", "debug-on",
                          "protect-now", "exit", "watch", "raw", "check", "metrics", "show-config"}) {
    Noxctl p;
    p.start({cmd, "--help"});
    const auto r = p.finish();
    EXPECT_EQ(r.status, 0) << cmd;
    // Each command's help starts with its own usage line and exits with status 0.
    EXPECT_EQ(r.out.rfind(std::string("usage: noxctl ") + cmd, 0), 0u) << r.out;
    // The settings `get` and `set` take are listed from the agent's own table.
    const bool lists = std::string(cmd) == "get" || std::string(cmd) == "set";
    // The settings table appears in the help of get and set only.
    EXPECT_EQ(r.out.find("  shutdelay        ShutDelay: seconds, 0 to 65536; default 0\n") != std::string::npos, lists)
        << r.out;
  }
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {{{"--help"}, 0}, {{}, 2}, {{"frobnicate"}, 2}, {{"status", "extra"}, 2},
               {{"save", "--yes"}, 2}, {{"settings", "--json"}, 2}, {{"--socket"}, 2}};
  for (const auto& c : cases) {
    Noxctl p;
    p.start(c.args);
    // Every usage error gives status 2: no arguments, an unknown command, an extra argument, an
    // option the command lacks, and --socket with no value.
    EXPECT_EQ(p.finish().status, c.status) << (c.args.empty() ? "(none)" : c.args[0]);
  }
}

}  // namespace
