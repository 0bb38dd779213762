// What keeps a flood from a card's address away from the device tree: the format's own
// ranges, the bounds of the datagram queue and the once-a-minute count of what was dropped.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cipher/block_cipher.h"
#include "server/datagram.h"
#include "server/drop_tally.h"
#include "server/remote_payload.h"

namespace {

// A plain, unencrypted body with delay 300 and source 2; the first case shows the rest of
// CardState's defaults are in range.
void plain_body(unsigned char body[datagram::kBodySize]) {
  CardState s;
  s.delay = 300;
  s.source = 2;
  encode_notification_body(s, body);
}

// The check on the plain body and the check after encryption with the device key must agree. Flag
// bytes allow only 0 or 1, and the source allows 0 to 2. Warning bytes and the bytes at 14 and 67
// are not checked.
TEST(BodyRanges, EventFlagsAndPowerSourceMustKeepToTheFormat) {
  struct Case {
    const char* what;
    std::size_t offset;
    unsigned char value;
    bool in_range;
  } cases[] = {
      {"plain body", datagram::kSourceOffset, 2, true},
      {"flag 1", datagram::kFlagOffset + 0, 1, true},
      {"last flag 1", datagram::kFlagOffset + 13, 1, true},
      {"flag 2", datagram::kFlagOffset + 0, 2, false},
      {"last flag 0xff", datagram::kFlagOffset + 13, 0xff, false},
      {"source not reported", datagram::kSourceOffset, 0, true},
      {"source load segment", datagram::kSourceOffset, 1, true},
      {"source 3", datagram::kSourceOffset, 3, false},
      {"source 0xff", datagram::kSourceOffset, 0xff, false},
      {"any warning value", datagram::kWarnOffset + 5, 0xff, true},
      {"unread byte after the flags", 14, 0xff, true},
      {"unread byte after the source", 67, 0xff, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned char body[datagram::kBodySize];
    plain_body(body);
    // Each case changes a single byte of a freshly built body.
    body[c.offset] = c.value;
    EXPECT_EQ(c.in_range, body_in_range(body));
    // Encryption is done in place on body, so the next check sees ciphertext.
    ASSERT_TRUE(cipher::encrypt(body, sizeof body, cipher::deviceKey));
    EXPECT_EQ(c.in_range, encrypted_body_in_range(body, sizeof body));
  }
}

TEST(BodyRanges, ShortBodiesAndRandomBodiesAreOutOfRange) {
  unsigned char body[datagram::kBodySize];
  plain_body(body);
  ASSERT_TRUE(cipher::encrypt(body, sizeof body, cipher::deviceKey));
  // 96 bytes is the least accepted length. A longer length is accepted but only its first 96 bytes
  // are examined, while 95 bytes or a null pointer is rejected.
  EXPECT_TRUE(encrypted_body_in_range(body, 96));
  EXPECT_TRUE(encrypted_body_in_range(body, 198));  // only the first 96 bytes count
  EXPECT_FALSE(encrypted_body_in_range(body, 95));
  EXPECT_FALSE(encrypted_body_in_range(nullptr, 96));

  // Garbage from a card's address decrypts to something; it all but never keeps to the ranges.
  std::mt19937 rng(13);
  // The generator is seeded with 13, so the 10000 random bodies are the same on every run and the
  // zero count is repeatable.
  int passed = 0;
  for (int i = 0; i < 10000; ++i) {
    for (auto& b : body) b = static_cast<unsigned char>(rng());
    if (encrypted_body_in_range(body, sizeof body)) ++passed;
  }
  EXPECT_EQ(0, passed);
}

// Stores number big-endian in the first two bytes so that queue order can be traced; number_of
// reverses it. For example, 300 gives bytes 1 and 44, and 1*256+44 is 300.
RemotePayload payload_of(const RemotePtr& remote, int number) {
  RemotePayload p;
  p.remote = remote;
  p.len = 96;
  p.data[0] = static_cast<unsigned char>(number >> 8);
  p.data[1] = static_cast<unsigned char>(number);
  return p;
}
int number_of(const RemotePayload& p) { return p.data[0] * 256 + p.data[1]; }

// Three remotes that differ only in name, so each has its own per-remote bound.
class QueueBounds : public ::testing::Test {
 protected:
  RemotePtr a = std::make_shared<Remote>("a", "", "", "Master", nullptr);
  RemotePtr b = std::make_shared<Remote>("b", "", "", "Master", nullptr);
  RemotePtr c = std::make_shared<Remote>("c", "", "", "Master", nullptr);
};

TEST_F(QueueBounds, ARemoteKeepsItsNewestDatagramsAndOthersKeepTheirPlace) {
  // The first argument is the per-remote bound (3) and the second the total (100). Remote a pushes
  // 10 to 19: the first three are Queued, and each of the next seven drops a's oldest, leaving 17,
  // 18 and 19. b's two entries keep their places around them, for 5 in all.
  DatagramQueue q(3, 100);
  std::vector<DatagramQueue::Push> results;
  q.push(payload_of(b, 1));
  for (int i = 10; i < 20; ++i) results.push_back(q.push(payload_of(a, i)));
  q.push(payload_of(b, 2));
  EXPECT_EQ(5u, q.size());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(DatagramQueue::Push::Queued, results[i]);
  for (int i = 3; i < 10; ++i) EXPECT_EQ(DatagramQueue::Push::QueuedOverOldest, results[i]);

  // take_all empties the queue and returns entries in arrival order.
  auto out = q.take_all();
  ASSERT_EQ(5u, out.size());
  std::vector<std::string> order;
  for (const auto& p : out) order.push_back(p.remote->name + std::to_string(number_of(p)));
  EXPECT_EQ((std::vector<std::string>{"b1", "a17", "a18", "a19", "b2"}), order);
  EXPECT_EQ(0u, q.size());
  EXPECT_TRUE(q.take_all().empty());
}

TEST_F(QueueBounds, AFullQueueRefusesNewcomersButStillNotesTheReply) {
  // The total of 3 is reached by a1, a2 and b3, so c4 is refused. a5 is at a's own bound of 2 and
  // replaces a1, so the total stays 3. The callback runs on every push, including the refused one:
  // 5 pushes, 5 calls.
  DatagramQueue q(2, 3);
  int replies = 0;
  auto note = [&](const RemotePayload&) { ++replies; };
  EXPECT_EQ(DatagramQueue::Push::Queued, q.push(payload_of(a, 1), note));
  EXPECT_EQ(DatagramQueue::Push::Queued, q.push(payload_of(a, 2), note));
  EXPECT_EQ(DatagramQueue::Push::Queued, q.push(payload_of(b, 3), note));
  EXPECT_EQ(DatagramQueue::Push::Refused, q.push(payload_of(c, 4), note));
  // A remote at its own bound still makes room for its newest by dropping its oldest.
  EXPECT_EQ(DatagramQueue::Push::QueuedOverOldest, q.push(payload_of(a, 5), note));
  EXPECT_EQ(5, replies);
  auto out = q.take_all();
  ASSERT_EQ(3u, out.size());
  EXPECT_EQ(2, number_of(out[0]));
  EXPECT_EQ(3, number_of(out[1]));
  EXPECT_EQ(5, number_of(out[2]));
  // Emptied, it takes the refused remote again.
  EXPECT_EQ(DatagramQueue::Push::Queued, q.push(payload_of(c, 6)));
  q.clear();
  EXPECT_EQ(0u, q.size());
}

TEST_F(QueueBounds, AFloodStaysWithinTheBounds) {
  // With the default bounds, 100000 pushes from one remote leave kPerRemote entries; i & 0xffff
  // keeps each number within the two bytes. Adding kTotal plus 10 further remotes, one datagram
  // each, caps the size at kTotal, counting a's entries.
  DatagramQueue q;  // the agent's bounds
  for (int i = 0; i < 100000; ++i) q.push(payload_of(a, i & 0xffff));
  EXPECT_EQ(DatagramQueue::kPerRemote, q.size());
  std::vector<RemotePtr> many;
  for (std::size_t i = 0; i < DatagramQueue::kTotal + 10; ++i) {
    many.push_back(std::make_shared<Remote>("r" + std::to_string(i), "", "", "Master", nullptr));
    q.push(payload_of(many.back(), 1));
  }
  EXPECT_EQ(DatagramQueue::kTotal, q.size());
}

TEST(DropTallyReport, OneLineAtMostAMinuteWithTheCountsOfEachReason) {
  // The first report comes at once; after that, at most one line every 60 s from the last. At
  // 1060, 59 s on, nothing is reported; at 1061 the two queue-full drops are. Counts reset with
  // each line. A drop after a quiet period is reported at once, and a clock set back does not hold
  // it. Reasons are listed as per-card queue, total queue, short, out of range, unknown sender.
  DropTally t;
  EXPECT_TRUE(t.take_report(1000).empty());  // nothing dropped, nothing said
  for (int i = 0; i < 1000; ++i) t.note(DropReason::OutOfRange);
  t.note(DropReason::TooShort);
  t.note(DropReason::RemoteQueueFull);
  t.note(DropReason::RemoteQueueFull);
  for (int i = 0; i < 7; ++i) t.note(DropReason::UnknownSender);
  EXPECT_EQ(wxString("Dropped 1010 received datagrams: 2 over a card's queue limit, 0 over the total queue limit, "
                     "1 shorter than 96 bytes, 1000 out of range, 7 from unknown senders"),
            t.take_report(1001));  // the first report comes at once
  t.note(DropReason::QueueFull);
  EXPECT_TRUE(t.take_report(1002).empty());
  EXPECT_TRUE(t.take_report(1060).empty());  // 59 s after the last line
  t.note(DropReason::QueueFull);
  EXPECT_EQ(wxString("Dropped 2 received datagrams: 0 over a card's queue limit, 2 over the total queue limit, "
                     "0 shorter than 96 bytes, 0 out of range, 0 from unknown senders"),
            t.take_report(1061));
  EXPECT_TRUE(t.take_report(5000).empty());  // nothing new
  t.note(DropReason::TooShort);
  EXPECT_FALSE(t.take_report(5001).empty());  // a quiet minute passed: at once again
  t.note(DropReason::TooShort);
  EXPECT_FALSE(t.take_report(100).empty());  // a clock set back does not hold the count
}

}  // namespace
