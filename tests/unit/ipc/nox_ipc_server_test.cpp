// The agent's server: the full status push after "start:", pushes that never make the
// caller wait, commands through the socket, and what it logs.
#include "ipc/nox_ipc_server.h"

#include <unistd.h>
#include <wx/log.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ipc/control_client.h"
#include "ipc_test_support.h"
#include "support/log_capture.h"
#include "helper/clock.h"
#include "logger/log_ops.h"

namespace {

using ipc::ControlClient;
using Read = ControlClient::Read;

// Members are built in declaration order, so dir and host exist before server, which takes host by
// reference. SetUp points the host's sink at the server, so push_remote_info jobs send their
// pushes through it.
class NoxServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.file("nox.ipc");
    host.sink = &server;
    ASSERT_TRUE(server.Create(wxString(path)));
  }
  void open(ControlClient& c) { ASSERT_EQ(c.connect(path), ControlClient::Connect::Ok) << c.error(); }
  // Waits up to 3000 ms for a reply; any other result fails the expectation but still returns
  // whatever answer holds, which may be empty.
  std::string ask(ControlClient& c, const std::string& text) {
    std::string answer;
    EXPECT_EQ(c.ask(text, answer, 3000), Read::Message) << text;
    return answer;
  }
  // Turns a timeout or a close into "<nothing>", so a failed comparison prints a readable value.
  static std::string next(ControlClient& c, int ms = 3000) {
    std::string text;
    return c.read(text, ms) == Read::Message ? text : "<nothing>";
  }

  TempDir dir;
  std::string path;
  FakeHost host;
  NOXIPCServer server{host};
};

TEST_F(NoxServerTest, StartSendsTheWholeTreeAgain) {
  ClusterPtr a = host.tree.addCluster("A");
  add_connected(*a, "r1");
  ClusterPtr b = host.tree.addCluster("B");
  add_connected(*b, "r2");
  // With 50 ms between pushes, both remote_info pushes arrive well within next()'s 3 s wait.
  server.connection()->SetPushSpacing(std::chrono::milliseconds(50));

  ControlClient c, other;
  open(c);
  open(other);
  // The answer comes at once, but the tree push is only a posted job: nothing arrives until
  // run_jobs runs it under tree_mutex.
  EXPECT_EQ(ask(other, "start:"), "response:1");
  host.run_jobs();
  EXPECT_EQ(next(other).rfind("push:remote_info:r1(", 0), 0u);
  EXPECT_EQ(next(other).rfind("push:remote_info:r2(", 0), 0u);

  EXPECT_EQ(ask(c, "start:"), "response:1");
  host.run_jobs();
  EXPECT_EQ(next(c), "push:remote_info:r1(2,30,0,11111111111111,127.0.0.2,host-r1");
  EXPECT_EQ(next(c), "push:remote_info:r2(2,30,0,11111111111111,127.0.0.2,host-r2");
  EXPECT_EQ(next(other, 300), "<nothing>");  // the tree went to the peer that asked only

  EXPECT_EQ(ask(c, "start:"), "response:0");  // already on, but the tree comes again
  host.run_jobs();
  EXPECT_EQ(next(c).rfind("push:remote_info:r1(", 0), 0u);
  EXPECT_EQ(next(c).rfind("push:remote_info:r2(", 0), 0u);
  EXPECT_EQ(ask(c, "stop:"), "response:1");
  // stop: posts nothing, and every host call made during the test found tree_mutex held.
  EXPECT_EQ(host.pending_jobs(), 0u);
  EXPECT_EQ(host.unlocked_uses(), 0);
}

TEST_F(NoxServerTest, AStatusBacklogHoldsTheLatestStateOfEachRemote) {
  // With 300 ms spacing, the first push goes out at once and everything advised within the gap
  // waits in the backlog.
  server.connection()->SetPushSpacing(std::chrono::milliseconds(300));
  ControlClient c;
  open(c);
  EXPECT_EQ(ask(c, "start:"), "response:1");
  host.run_jobs();
  server.Advise("timeout:first");  // goes at once and starts the spacing
  EXPECT_EQ(next(c), "push:timeout:first");
  // Forty status bodies, twenty for each of a and b, whose last digit is i % 10; the last loop
  // pass, i = 19, gives 9, so only those final bodies may come out.
  for (int i = 0; i < 20; ++i)
    for (const char* r : {"a", "b"})
      server.Advise(wxString::Format("remote_msg:%s(30,0,1111111111111%d,,", r, i % 10));
  server.Advise("shut_seq:1");
  // The sequence push comes out first, although it was advised after the whole backlog.
  EXPECT_EQ(next(c), "push:shut_seq:1");
  EXPECT_EQ(next(c), "push:remote_msg:a(30,0,11111111111119,,");
  EXPECT_EQ(next(c), "push:remote_msg:b(30,0,11111111111119,,");
  // No older copy of either remote's body follows.
  EXPECT_EQ(next(c, 500), "<nothing>");
}

TEST_F(NoxServerTest, NothingIsPushedBeforeStart) {
  server.connection()->SetPushSpacing(std::chrono::milliseconds(0));
  // Advised while no peer is connected: nothing keeps it for a later peer.
  server.Advise("timeout:no peer yet");
  ControlClient c;
  open(c);
  // The peer is connected but has not sent start:, so this push is not queued for it.
  server.Advise("timeout:not started");
  EXPECT_EQ(ask(c, "start:"), "response:1");
  host.run_jobs();  // an empty tree: nothing to push
  server.Advise("timeout:u1");
  EXPECT_EQ(next(c), "push:timeout:u1");
  EXPECT_EQ(next(c, 300), "<nothing>");
}

TEST_F(NoxServerTest, AdviseNeverMakesTheCallerWait) {
  ControlClient c;
  open(c);
  EXPECT_EQ(ask(c, "start:"), "response:1");
  const auto t0 = std::chrono::steady_clock::now();
  // Countdown values 250 down to 21 (i = 0 gives "2" + "50", i = 49 gives "2" + "1"), each advised
  // while the one before is still waiting.
  for (int i = 0; i < 50; ++i) server.Advise(wxString::Format("shut_seq:2%d", 50 - i));
  server.Advise("shut_seq:4");
  const auto took = std::chrono::steady_clock::now() - t0;
  // Fifty-one pushes at one a second would have held the caller for close to a minute.
  EXPECT_LT(took, std::chrono::milliseconds(500));
  // The countdown collapsed: at most the tick already on its way, then the latest, then the end.
  std::vector<std::string> got;
  while (got.size() < 5 && (got.empty() || got.back() != "push:shut_seq:4")) got.push_back(next(c));
  ASSERT_GE(got.size(), 2u);
  ASSERT_LE(got.size(), 3u);
  // The line before the end must be the last countdown value, 21; the ones before it were replaced
  // while they waited.
  EXPECT_EQ(got[got.size() - 2], "push:shut_seq:21");
  EXPECT_EQ(got.back(), "push:shut_seq:4");
}

TEST_F(NoxServerTest, BeforeTheActionTheSequenceGoesFirst) {
  server.connection()->SetPushSpacing(std::chrono::milliseconds(300));
  ControlClient c;
  open(c);
  EXPECT_EQ(ask(c, "start:"), "response:1");
  host.run_jobs();
  server.Advise("shut_seq:35");
  EXPECT_EQ(next(c), "push:shut_seq:35");
  server.Advise("remote_msg:a(30,0,11111111111111,,");
  server.Advise("shut_seq:34");  // a countdown: it would wait its turn behind the status body
  // Sends the waiting sequence push now, ahead of the earlier status body.
  server.FlushSequence();
  EXPECT_EQ(next(c), "push:shut_seq:34");
  EXPECT_EQ(next(c), "push:remote_msg:a(30,0,11111111111111,,");
}

TEST_F(NoxServerTest, RequestsRunTheCommands) {
  ControlClient c;
  open(c);
  EXPECT_EQ(ask(c, "request:get.exec_path"), "response:/srv/nox/");
  // The text after ')' is the new value; -1 is refused with response:0 and leaves 12 in place.
  EXPECT_EQ(ask(c, "request:set.cfg.shutdelay)12"), "response:1");
  EXPECT_EQ(ask(c, "request:set.cfg.shutdelay)-1"), "response:0");
  EXPECT_EQ(host.cfg.shut_delay(), 12u);
  // face_exit is answered at once; the exit itself is a posted job, seen as "exit" once the jobs
  // run.
  EXPECT_EQ(ask(c, "request:face_exit"), "response:1");
  EXPECT_EQ(host.run_jobs(), std::vector<std::string>{"exit"});
  EXPECT_EQ(host.unlocked_uses(), 0);
}

TEST_F(NoxServerTest, StoppingWithAPeerConnectedIsQuickAndRemovesTheSocket) {
  ControlClient c;
  open(c);
  EXPECT_EQ(ask(c, "start:"), "response:1");
  // A second server with the same host on another socket; destroying it while c holds a started
  // connection to the first must remove only its own socket file.
  auto other = std::make_unique<NOXIPCServer>(host);
  ASSERT_TRUE(other->Create(wxString(dir.file("other.ipc"))));
  const auto t0 = std::chrono::steady_clock::now();
  other.reset();
  // Only printed; the test does not hold the stop to a time limit.
  std::printf("server stopped in %.1f ms\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  EXPECT_FALSE(file_exists(dir.file("other.ipc")));
  EXPECT_TRUE(file_exists(path));
}

// Drives a NOXIPCServerConn by hand without a server thread; debug_mode is turned on for the debug
// lines and restored at the end.
TEST(NoxServerLog, RefusalsDropsAndPushesAreLogged) {
  TempDir dir;
  FakeHost host;
  NOXIPCServerConn conn(host);
  ScopedCapture log;
  const bool saved_debug = debug_mode;
  debug_mode = true;

  // Any uid other than root or this process's own, so AcceptPeer refuses it.
  const uid_t stranger = ::geteuid() + 12345;
  {
    FakeClock clock;
    // The fake clock controls the one-minute window of the refusal summary.
    ScopedClock use(&clock);
    // The first refusal is logged at once; the next 2999 are only counted.
    EXPECT_FALSE(conn.AcceptPeer(stranger));
    EXPECT_TRUE(log.contains("IPC(Server): refused a control connection from uid " + std::to_string(stranger)));
    for (int i = 0; i < 2999; ++i) EXPECT_FALSE(conn.AcceptPeer(stranger));
    // While refusals are counted but not yet reported, OnCycle asks to be woken after
    // kRefusalPollMs.
    EXPECT_EQ(NOXIPCServerConn::kRefusalPollMs, conn.OnCycle());  // counts wait: the thread comes back for them
    // Sixty seconds of fake time close the window: the summary with the count is written, and
    // OnCycle returns -1.
    clock.advance(60);
    EXPECT_EQ(-1, conn.OnCycle());  // told; nothing left to wake up for
    EXPECT_TRUE(log.contains("IPC(Server): refused 2999 more control connections from uid " +
                             std::to_string(stranger) + " in the last minute"));
    // Root is accepted.
    EXPECT_TRUE(conn.AcceptPeer(0));
  }

  // Driven by hand on this thread, so the log lines arrive at once.
  ASSERT_TRUE(conn.Listen(dir.file("l.ipc")));
  ControlClient c;
  ASSERT_EQ(c.connect(dir.file("l.ipc")), ControlClient::Connect::Ok);
  // Each Poll on this thread handles what is ready on the socket, first the connect, then start:,
  // so the log checks that follow see their lines.
  ASSERT_EQ(conn.Poll(), 1);
  ASSERT_TRUE(c.send("start:"));
  ASSERT_EQ(conn.Poll(), 1);
  EXPECT_TRUE(log.contains("IPC(Server): start advise"));
  // Queued with no Poll between them, so the single Poll that follows sends and logs the newest
  // only.
  for (const char* t : {"timeout:a", "timeout:b", "timeout:c", "timeout:d", "timeout:e"}) conn.QueuePush(t);
  conn.Poll();
  EXPECT_TRUE(log.contains("IPC(Server): Advise timeout:e"));  // the newest list only
  EXPECT_FALSE(log.contains("IPC(Server): Advise timeout:d"));

  // The 1100-byte body alone is longer than the 1024-byte limit, so the server closes the
  // connection instead of answering.
  ASSERT_TRUE(c.send("request:" + std::string(1100, 'x')));
  conn.Poll();
  EXPECT_TRUE(log.contains("IPC(Server): closed a control connection that sent a message longer than 1024 bytes"));
  std::string text;
  Read r;
  // Drains anything sent before the close; the loop stops at the first result that is not a
  // message, which must be Closed.
  while ((r = c.read(text, 1000)) == Read::Message) {
  }
  EXPECT_EQ(r, Read::Closed);
  debug_mode = saved_debug;
}

}  // namespace
