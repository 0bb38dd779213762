// The channel over a real socket: one server thread, up to eight peers, answers, pushes,
// and peers that misbehave.
#include "ipc/ipc_server.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ipc/channel_frame.h"
#include "ipc/control_client.h"
#include "ipc_test_support.h"

namespace {

using ipc::ControlClient;
using Read = ControlClient::Read;
using steady = std::chrono::steady_clock;

// Answers "len:N" with N bytes, records every body and every hook call.
class RecordingConn : public IPCServerConnection {
 public:
  // Runs for each request body, which is the text after the "request:" prefix (the pieces test
  // records 40 'p' bytes alone). "len:N" answers with N 'a' bytes so tests can ask for answers of
  // any length. Every other body answers "1", and the peer sees that as "response:1". Records go
  // under m because tests read them from their own thread.
  std::string OnRequest(const std::string& body) override {
    std::lock_guard<std::mutex> g(m);
    bodies.push_back(body);
    if (body.rfind("len:", 0) == 0) return std::string(std::stoul(body.substr(4)), 'a');
    return "1";
  }
  // Error texts go under the same mutex as the bodies; errors_copy is how tests read them while
  // the server thread may still be appending.
  void OnError(const std::string& text) override {
    std::lock_guard<std::mutex> g(m);
    errors.push_back(text);
  }
  // Atomic counters let tests read connects and disconnects without taking m.
  void OnDisconnect() override { ++disconnects; }
  void OnConnect() override { ++connects; }
  // Stores the peer's uid before deciding. The refusal test turns allow off, then expects this uid
  // to equal its own effective uid and connects to stay 0, so a refused peer never reaches
  // OnConnect.
  bool AcceptPeer(uid_t uid) override {
    seen_uid = uid;
    return allow;
  }
  // Only the time and result of each push write are kept; spacing and outcome are all the tests
  // check, so the body is ignored.
  void OnPushWritten(const std::string& body, int result) override {
    std::lock_guard<std::mutex> g(m);
    written.push_back({steady::now(), result});
  }

  // The hook runs just after the bytes leave, so the peer may have them first.
  std::size_t wait_written(std::size_t n) {
    // Polls up to 200 times at 10 ms, about two seconds, because the peer can read a push before
    // this hook stamps it. On timeout it returns the smaller count, so callers assert the exact
    // number.
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard<std::mutex> g(m);
        if (written.size() >= n) return written.size();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard<std::mutex> g(m);
    return written.size();
  }

  // Returns a copy so the caller need not hold m while the server thread may add errors.
  std::vector<std::string> errors_copy() {
    std::lock_guard<std::mutex> g(m);
    return errors;
  }

  std::mutex m;
  std::vector<std::string> bodies;
  std::vector<std::string> errors;
  std::vector<std::pair<steady::time_point, int>> written;
  std::atomic<int> disconnects{0}, connects{0};
  std::atomic<bool> allow{true};
  // Starts at a sentinel, so the later comparison with geteuid reflects a uid that AcceptPeer
  // actually stored.
  std::atomic<uid_t> seen_uid{static_cast<uid_t>(-2)};
};

class RecordingServer : public IPCServer {
 public:
  // One connection object serves every peer (PeerCount counts them), and tests use it before any
  // peer has connected. The cast holds because this class's OnAcceptConnection creates a
  // RecordingConn.
  RecordingConn* conn() const { return static_cast<RecordingConn*>(conn_); }

 protected:
  // Makes the server's connection a RecordingConn, so its hooks record what the tests check.
  IPCServerConnection* OnAcceptConnection() override { return new RecordingConn; }
};

class ChannelTest : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder and socket path, so no two tests share a socket file;
  // a failed Create ends the test before its body runs.
  void SetUp() override {
    path = dir.file("nox.ipc");
    ASSERT_TRUE(server.Create(path));
  }

  // A connected client, or a failed test.
  void open(ControlClient& c) { ASSERT_EQ(c.connect(path), ControlClient::Connect::Ok) << c.error(); }

  // Waits up to 3000 ms for the reply. EXPECT rather than ASSERT lets the test go on, so the
  // caller's comparison of the empty answer fails as well.
  std::string ask(ControlClient& c, const std::string& text) {
    std::string answer;
    EXPECT_EQ(c.ask(text, answer, 3000), Read::Message) << text;
    return answer;
  }

  // True when nothing at all arrives within ms.
  static bool silent(ControlClient& c, int ms) {
    std::string text;
    return c.read(text, ms) == Read::Timeout;
  }

  // Bypasses the client's framing to put exact bytes on the socket. MSG_NOSIGNAL turns a closed
  // peer into a failed send instead of SIGPIPE, and a short send also counts as failure.
  static bool send_raw(ControlClient& c, const void* data, std::size_t len) {
    return ::send(c.fd(), data, len, MSG_NOSIGNAL) == static_cast<ssize_t>(len);
  }

  TempDir dir;
  std::string path;
  RecordingServer server;
};

TEST_F(ChannelTest, AnswersStartStopAndUnknownTexts) {
  ControlClient c;
  open(c);
  // The steps run in order on one peer. start and stop answer 1 only when they change the state
  // and ignore any body: start while on answers 0, and the following stop with a body answers 1.
  const std::pair<std::string, std::string> steps[] = {
      {"stop:", "response:0"},          // pushes start off
      {"start:", "response:1"},
      {"start:with a body", "response:0"},
      {"stop:anything", "response:1"},
      {"stop:", "response:0"},
      {"start", "response:0"},          // no colon: no known prefix
      {"xrequest:a", "response:0"},     // a prefix counts only at the very start
      {std::string(1, '\0'), "response:0"},  // a block of zero bytes: an empty text
      {"request:anything", "response:1"},
  };
  for (const auto& [text, answer] : steps) EXPECT_EQ(ask(c, text), answer) << text;
}

TEST_F(ChannelTest, APeerThatReconnectsStartsWithPushesOff) {
  {
    ControlClient c;
    open(c);
    // Switches pushes on for this peer only. The peer closes at the end of the block, so the next
    // peer's stop answers 0.
    EXPECT_EQ(ask(c, "start:"), "response:1");
  }
  ControlClient c;
  open(c);
  EXPECT_EQ(ask(c, "stop:"), "response:0");
}

TEST_F(ChannelTest, AFrameSentInPiecesIsOneMessage) {
  ControlClient c;
  open(c);
  // "request:" plus 40 bytes is sent in cuts at 10 and 30, both inside a 16-byte block. The server
  // must stay silent until the last piece arrives, then record one body and no error.
  std::vector<unsigned char> f;
  ASSERT_TRUE(ipc::frame_text("request:" + std::string(40, 'p'), f));
  ASSERT_TRUE(send_raw(c, f.data(), 10));
  EXPECT_TRUE(silent(c, 200));
  ASSERT_TRUE(send_raw(c, f.data() + 10, 20));
  EXPECT_TRUE(silent(c, 200));
  ASSERT_TRUE(send_raw(c, f.data() + 30, f.size() - 30));
  std::string answer;
  ASSERT_EQ(c.read(answer, 3000), Read::Message);
  EXPECT_EQ(answer, "response:1");
  std::lock_guard<std::mutex> g(server.conn()->m);
  EXPECT_EQ(server.conn()->bodies, std::vector<std::string>{std::string(40, 'p')});
  EXPECT_TRUE(server.conn()->errors.empty());
}

TEST_F(ChannelTest, FramesThatArriveTogetherAreSplitAtTheirZeroBytes) {
  ControlClient c;
  open(c);
  // Joins two frames into one send, so both can reach the server in a single read.
  auto both = [](const std::string& a, const std::string& b) {
    std::vector<unsigned char> fa, fb;
    EXPECT_TRUE(ipc::frame_text(a, fa));
    EXPECT_TRUE(ipc::frame_text(b, fb));
    fa.insert(fa.end(), fb.begin(), fb.end());
    return fa;
  };
  // The first text ends in padding: two messages, two answers.
  auto f = both("start:", "stop:");
  ASSERT_TRUE(send_raw(c, f.data(), f.size()));
  std::string answer;
  ASSERT_EQ(c.read(answer, 3000), Read::Message);
  EXPECT_EQ(answer, "response:1");
  ASSERT_EQ(c.read(answer, 3000), Read::Message);
  EXPECT_EQ(answer, "response:1");
  // The first text fills its blocks: nothing marks its end, and the second is glued onto it.
  f = both("request:16bytes!", "stop:");
  ASSERT_TRUE(send_raw(c, f.data(), f.size()));
  ASSERT_EQ(c.read(answer, 3000), Read::Message);
  // Only one answer comes: the glued text is one request, and the "stop:" inside it never acts as
  // a command.
  EXPECT_EQ(answer, "response:1");
  std::lock_guard<std::mutex> g(server.conn()->m);
  EXPECT_EQ(server.conn()->bodies.back(), "16bytes!stop:");
}

TEST_F(ChannelTest, LongAnswersOfEveryLengthArriveWhole) {
  ControlClient c;
  open(c);
  // 7, 1015 and 4087 make frames without a single zero byte (9 + n is a multiple of 16).
  for (std::size_t n : {0u, 1u, 7u, 15u, 17u, 1015u, 1024u, 4087u, 4096u, 100000u}) {
    const std::string answer = ask(c, "request:len:" + std::to_string(n));
    // EXPECT_TRUE instead of EXPECT_EQ keeps a 100000-byte mismatch out of the log; only the sizes
    // are printed.
    EXPECT_TRUE(answer == "response:" + std::string(n, 'a')) << n << " bytes asked, " << answer.size() << " read";
  }
}

TEST_F(ChannelTest, AMessageLongerThan1024BytesRunsNothingAndEndsTheConnection) {
  struct Case {
    std::string text;
    bool runs;
  } cases[] = {
      {"request:" + std::string(1024 - 8, 'b'), true},   // fills 64 blocks: the longest there is
      {"request:" + std::string(1023 - 8, 'b'), true},   // 1023 bytes and one zero
      {"request:" + std::string(1025 - 8, 'b'), false},  // one byte more: a 65th block
      // A tail that would have read as a second command once.
      {"request:" + std::string(1002, 'm') + "request:save_complete)", false},
      {"request:" + std::string(4096, 'b'), false},
  };
  // Each case uses a fresh peer because an oversized message ends its connection. Bodies are
  // cleared first so the check sees only this case.
  for (const auto& k : cases) {
    {
      std::lock_guard<std::mutex> g(server.conn()->m);
      server.conn()->bodies.clear();
    }
    ControlClient c;
    open(c);
    ASSERT_TRUE(c.send(k.text));
    std::string answer;
    const Read r = c.read(answer, 3000);
    std::lock_guard<std::mutex> g(server.conn()->m);
    if (k.runs) {
      EXPECT_EQ(r, Read::Message) << k.text.size();
      EXPECT_EQ(server.conn()->bodies.size(), 1u) << k.text.size();
    } else {
      // Closed with no recorded body means the whole message was dropped, not cut to its first
      // 1024 bytes and run.
      EXPECT_EQ(r, Read::Closed) << k.text.size();
      EXPECT_TRUE(server.conn()->bodies.empty()) << k.text.size();
    }
  }
}

TEST_F(ChannelTest, RandomBytesNeverStopTheServer) {
  ControlClient c;
  open(c);
  // A fixed seed makes the junk the same on every run.
  std::mt19937 rng(7);
  int answered = 0;
  for (int i = 0; i < 200; ++i) {
    // 16 to 128 bytes, always whole blocks, so each send is complete and must get at least one
    // answer.
    std::vector<unsigned char> junk(16 * (1 + rng() % 8));
    for (auto& b : junk) b = static_cast<unsigned char>(rng());
    ASSERT_TRUE(send_raw(c, junk.data(), junk.size()));
    std::string answer;
    ASSERT_EQ(c.read(answer, 3000), Read::Message);
    answered += answer == "response:0";
    // A zero byte inside the junk cuts it into two messages, each answered.
    while (c.read(answer, 30) == Read::Message) EXPECT_EQ(answer, "response:0");
  }
  EXPECT_EQ(answered, 200);
  // Bytes short of a whole block wait for the rest of it.
  const unsigned char odd[16] = {1, 2, 3, 4, 5};
  ASSERT_TRUE(send_raw(c, odd, 5));
  EXPECT_TRUE(silent(c, 300));
  ASSERT_TRUE(send_raw(c, odd + 5, 11));
  std::string answer;
  ASSERT_EQ(c.read(answer, 3000), Read::Message);
  // A normal request answered after all the junk shows the connection still works.
  EXPECT_EQ(ask(c, "start:"), "response:1");
}

TEST_F(ChannelTest, TenThousandRequestsInARow) {
  const auto t0 = steady::now();
  {
    ControlClient c;
    open(c);
    // ASSERT stops at the first wrong answer and reports its index instead of repeating the
    // failure thousands of times.
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(ask(c, "request:n" + std::to_string(i)), "response:1") << i;
  }
  const double secs = std::chrono::duration<double>(steady::now() - t0).count();
  // The rate is only printed, never checked.
  std::printf("10000 requests answered in %.2f s (%.0f per second)\n", secs, 10000 / secs);
  // A new peer after the long session checks that the server still accepts connections.
  ControlClient next;
  open(next);
  EXPECT_EQ(ask(next, "start:"), "response:1");
}

TEST_F(ChannelTest, EightPeersAreServedAndANinthWaitsForASlot) {
  std::vector<std::unique_ptr<ControlClient>> peers;
  for (int i = 0; i < 8; ++i) {
    peers.push_back(std::make_unique<ControlClient>());
    open(*peers.back());
    // Every one of the eight gets an answer, so each holds a slot.
    EXPECT_EQ(ask(*peers.back(), "stop:"), "response:0") << i;
  }
  ControlClient ninth;
  open(ninth);  // the backlog takes it
  ASSERT_TRUE(ninth.send("start:"));
  // While all eight slots are taken, the ninth's request waits unanswered.
  EXPECT_TRUE(silent(ninth, 300));
  // Closing one peer frees a slot; the ninth's queued start: is then read and answered.
  peers[3].reset();
  std::string answer;
  ASSERT_EQ(ninth.read(answer, 3000), Read::Message);
  EXPECT_EQ(answer, "response:1");
  // Seven original peers plus the ninth.
  EXPECT_EQ(server.conn()->PeerCount(), 8u);
}

TEST_F(ChannelTest, EachPeerHasItsOwnPushesAndSpacing) {
  RecordingConn* conn = server.conn();
  // Zero spacing lets the push leave at once, so the reads below need not wait for a pause.
  conn->SetPushSpacing(std::chrono::milliseconds(0));
  ControlClient watching, asking, other;
  open(watching);
  open(asking);
  open(other);
  EXPECT_EQ(ask(watching, "start:"), "response:1");
  EXPECT_EQ(ask(other, "start:"), "response:1");
  // other switches pushes on and off again, so it ends like asking, which never switched them on.
  EXPECT_EQ(ask(other, "stop:"), "response:1");
  // The push reaches only the peer whose pushes are on and arrives prefixed with "push:".
  ASSERT_TRUE(conn->QueuePush("timeout:u1"));
  std::string text;
  ASSERT_EQ(watching.read(text, 3000), Read::Message);
  EXPECT_EQ(text, "push:timeout:u1");
  // The others get answers only.
  EXPECT_EQ(ask(asking, "request:x"), "response:1");
  EXPECT_EQ(ask(other, "request:y"), "response:1");
  // asking waits 200 ms; other is checked right after, since any push would already have reached
  // it by then.
  EXPECT_TRUE(silent(asking, 200));
  EXPECT_TRUE(silent(other, 0));
}

TEST_F(ChannelTest, ARefusedPeerIsClosedWithoutAnAnswer) {
  server.conn()->allow = false;
  {
    ControlClient c;
    open(c);
    c.send("request:get.cfg.pwd");
    std::string answer;
    EXPECT_EQ(c.read(answer, 3000), Read::Closed);
  }
  EXPECT_EQ(server.conn()->seen_uid.load(), ::geteuid());
  EXPECT_EQ(server.conn()->connects.load(), 0);
  server.conn()->allow = true;
  ControlClient c;
  open(c);
  EXPECT_EQ(ask(c, "start:"), "response:1");
}

TEST_F(ChannelTest, PushesGoOutOnlyWhileSwitchedOn) {
  RecordingConn* conn = server.conn();
  conn->SetPushSpacing(std::chrono::milliseconds(0));
  // QueuePush returns false while no peer is connected or none has pushes on.
  EXPECT_FALSE(conn->QueuePush("before any peer"));
  ControlClient c;
  open(c);
  EXPECT_FALSE(conn->QueuePush("before start"));
  EXPECT_EQ(ask(c, "start:"), "response:1");
  EXPECT_TRUE(conn->QueuePush("remote_info:a(2"));
  std::string text;
  ASSERT_EQ(c.read(text, 3000), Read::Message);
  EXPECT_EQ(text, "push:remote_info:a(2");
  EXPECT_EQ(ask(c, "stop:"), "response:1");
  EXPECT_FALSE(conn->QueuePush("after stop"));
  EXPECT_TRUE(silent(c, 200));
}

TEST_F(ChannelTest, PushesOfEveryLengthArriveWhole) {
  RecordingConn* conn = server.conn();
  conn->SetPushSpacing(std::chrono::milliseconds(0));
  ControlClient c;
  open(c);
  EXPECT_EQ(ask(c, "start:"), "response:1");
  // "push:" is 5 bytes: 11, 1019 and 4091 give frames with no zero byte.
  // One at a time: without the usual spacing, two frames with no zero byte would run together.
  for (std::size_t n : {0u, 1u, 11u, 15u, 17u, 1019u, 1024u, 4091u, 4096u, 70000u}) {
    // One push is read before the next is queued, because with zero spacing two frames without a
    // zero byte could merge.
    ASSERT_TRUE(conn->QueuePush(std::string(n, 'p')));
    std::string text;
    ASSERT_EQ(c.read(text, 3000), Read::Message) << n;
    EXPECT_TRUE(text == "push:" + std::string(n, 'p')) << n << " bytes pushed, " << text.size() << " read";
  }
}

TEST_F(ChannelTest, PushesKeepTheirSpacingOnTheWire) {
  using std::chrono::milliseconds;
  RecordingConn* conn = server.conn();
  const milliseconds spacing(150);
  conn->SetPushSpacing(spacing);
  ControlClient c;
  open(c);
  EXPECT_EQ(ask(c, "start:"), "response:1");
  // All four are queued together, so any gap between them on the wire comes from the server.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(conn->QueuePush("n" + std::to_string(i)));
  for (int i = 0; i < 4; ++i) {
    std::string text;
    ASSERT_EQ(c.read(text, 3000), Read::Message);
    EXPECT_EQ(text, "push:n" + std::to_string(i));
  }
  // The hook runs after the bytes leave, so waiting here keeps the check below from racing the
  // last stamp.
  ASSERT_EQ(conn->wait_written(4), 4u);
  std::lock_guard<std::mutex> g(conn->m);
  for (std::size_t i = 1; i < conn->written.size(); ++i) {
    // Stamped just after each write; the next may not leave before the spacing is over.
    EXPECT_GE(conn->written[i].first - conn->written[i - 1].first, spacing - milliseconds(5)) << i;
    EXPECT_EQ(conn->written[i].second, 1);
  }
}

TEST_F(ChannelTest, NoPushFollowsAnAnswerWithoutAZeroByteAtOnce) {
  RecordingConn* conn = server.conn();
  const std::chrono::milliseconds spacing(600);
  conn->SetPushSpacing(spacing);
  ControlClient c;
  open(c);
  EXPECT_EQ(ask(c, "start:"), "response:1");
  // The time is taken before the answer, so the check covers the gap between answer and push.
  const auto asked = steady::now();
  // "response:" and 7 bytes fill one block exactly: only a pause can end that message.
  EXPECT_EQ(ask(c, "request:len:7"), "response:aaaaaaa");
  ASSERT_TRUE(conn->QueuePush("x"));
  std::string text;
  ASSERT_EQ(c.read(text, 3000), Read::Message);
  EXPECT_EQ(text, "push:x");
  ASSERT_EQ(conn->wait_written(1), 1u);
  std::lock_guard<std::mutex> g(conn->m);
  // The push waits the full spacing after the answer. "response:aaaaaaa" is 16 bytes with no zero
  // byte, so only a pause keeps the push from gluing onto it.
  EXPECT_GE(conn->written[0].first - asked, spacing);
}

TEST_F(ChannelTest, APeerThatNeverReadsIsDroppedWithoutSlowingTheOthers) {
  RecordingConn* conn = server.conn();
  conn->SetPushSpacing(std::chrono::milliseconds(0));
  ControlClient stuck;
  open(stuck);
  // A small receive buffer makes the stuck peer's side fill quickly. The setsockopt result is not
  // checked.
  int small = 4096;
  ::setsockopt(stuck.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  EXPECT_EQ(ask(stuck, "start:"), "response:1");
  ControlClient next;
  open(next);
  // More than both socket buffers hold; the peer reads none of it.
  ASSERT_TRUE(conn->QueuePush(std::string(4 << 20, 'x')));
  const auto t0 = steady::now();
  EXPECT_EQ(ask(next, "start:"), "response:1");
  EXPECT_EQ(ask(next, "request:x"), "response:1");
  // The other peer is served well within the stall limit, so a stalled write does not hold up the
  // server.
  EXPECT_LT(steady::now() - t0, IPCConnection::kWriteStallLimit / 2);
  // The stuck one goes once its write has stalled long enough.
  std::string text;
  // Polls for up to five seconds until the stalled write is reported.
  for (int i = 0; i < 100 && conn->errors_copy().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto errors = conn->errors_copy();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Error send in write");
  // The drop comes no earlier than the stall limit, less 100 ms of slack.
  EXPECT_GE(steady::now() - t0, IPCConnection::kWriteStallLimit - std::chrono::milliseconds(100));
  // Only next remains once the stuck peer is dropped.
  EXPECT_EQ(conn->PeerCount(), 1u);
}

TEST_F(ChannelTest, APeerThatVanishesMidPushLeavesTheServerServing) {
  RecordingConn* conn = server.conn();
  conn->SetPushSpacing(std::chrono::milliseconds(0));
  {
    ControlClient c;
    open(c);
    EXPECT_EQ(ask(c, "start:"), "response:1");
    ASSERT_TRUE(conn->QueuePush(std::string(4 << 20, 'x')));
    char buf[4096];
    // One received chunk shows the push frame has begun; closing here leaves the server in
    // mid-write.
    ASSERT_GT(::recv(c.fd(), buf, sizeof buf, 0), 0);  // the push has begun
  }  // gone, mid-frame
  ControlClient next;
  open(next);
  EXPECT_EQ(ask(next, "start:"), "response:1");
  // Errors are read after next is answered, and by then the broken write must have been reported
  // exactly once.
  const auto errors = conn->errors_copy();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Error send in write");
}

TEST_F(ChannelTest, TheSocketIsOwnerOnlyFromTheStart) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Only the owner may read or write the socket, from the moment Create returns.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(ChannelCreate, TheSocketStaysOwnerOnlyUnderAClearedUmask) {
  TempDir dir;
  const mode_t old = ::umask(0);  // as the daemon runs
  {
    IPCServer server;
    ASSERT_TRUE(server.Create(dir.file("s.ipc")));
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("s.ipc").c_str(), &st), 0);
    // The mode stays 0600 even with umask 0, so the socket's permissions do not depend on the
    // process mask.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  EXPECT_EQ(::umask(old), 0u);  // Listen put the agent's mask back
}

TEST(ChannelCreate, ReplacesAStaleFileAndRemovesTheSocketAtTheEnd) {
  TempDir dir;
  const std::string path = dir.file("nox.ipc");
  // An ordinary file already at the path, which Create must replace with a socket.
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  {
    IPCServer server;
    ASSERT_TRUE(server.Create(path));
    EXPECT_TRUE(server.IsRunning());
    ControlClient c;
    ASSERT_EQ(c.connect(path), ControlClient::Connect::Ok);
    std::string answer;
    ASSERT_EQ(c.ask("request:x", answer, 3000), Read::Message);
    // Without an OnAcceptConnection override the server still answers.
    EXPECT_EQ(answer, "response:1");  // the bare server answers every request with "1"
  }
  // Destroying the server removes the socket file.
  EXPECT_FALSE(file_exists(path));
}

TEST(ChannelCreate, FailsCleanlyWhereNoSocketCanBe) {
  TempDir dir;
  const std::string bad[] = {
      dir.file("missing/nox.ipc"),  // the folder is not created for it
      dir.file(std::string(200, 'n')),  // longer than a socket address holds
      "",
  };
  for (const auto& path : bad) {
    IPCServer server;
    EXPECT_FALSE(server.Create(path)) << path;
    // A failed Create leaves no connection object and no running server.
    EXPECT_EQ(server.connection(), nullptr);
    EXPECT_FALSE(server.IsRunning());
  }
  ControlClient c;
  // Connecting to a path whose folder does not exist reports NotRunning.
  EXPECT_EQ(c.connect(dir.file("missing/nox.ipc")), ControlClient::Connect::NotRunning);
}

}  // namespace
