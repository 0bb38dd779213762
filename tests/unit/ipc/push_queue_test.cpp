#include "ipc/push_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ipc::PushQueue;
using std::chrono::milliseconds;
using Bodies = std::vector<std::string>;

Bodies drain(PushQueue& q) {
  Bodies out;
  while (!q.empty()) out.push_back(q.take());
  return out;
}

std::string info(const std::string& name, int conn = 2) {
  return "remote_info:" + name + "(" + std::to_string(conn) + ",30,0,11111111111111,127.0.0.2,h";
}
std::string msg(const std::string& name, const std::string& status) {
  return "remote_msg:" + name + "(30,0," + status + ",,";
}

// Each case adds its bodies to an empty queue and drains it, one take per slot.
TEST(PushQueue, KeepsTheLatestStateInTheOrderFirstQueued) {
  struct Case {
    const char* what;
    Bodies added;
    Bodies drained;
  } cases[] = {
      {"a newer status body replaces the unsent one of its remote where it stands",
       {info("a", 1), info("b"), msg("a", "31111111111111"), msg("c", "11111111111111"), info("a", 2)},
       {info("a", 2), info("b"), msg("c", "11111111111111")}},
      {"remote_msg replaces remote_info and back",
       {msg("a", "11111111111111"), info("a", 0)},
       {info("a", 0)}},
      {"names that hold \"(\" and \",\" are told apart",
       {info("x(2,30,0,1"), info("x"), info("x(2,30,0,1", 0), msg("y(1", "1"), msg("y", "1"), msg("y(1", "3")},
       {info("x(2,30,0,1", 0), info("x"), msg("y(1", "3"), msg("y", "1")}},
      {"one timeout list, the newest",
       {"timeout:a", info("r"), "timeout:a,b"},
       {"timeout:a,b", info("r")}},
      {"a body the queue cannot key is kept as it is",
       {"other", "other"},
       {"other", "other"}},
      {"a countdown replaces the unsent countdown of its stage",
       {"shut_seq:1", "shut_seq:230", "shut_seq:229", "shut_seq:228"},
       {"shut_seq:1", "shut_seq:228"}},
      {"a countdown never replaces across a stage boundary",
       {"shut_seq:225", "shut_seq:0", "shut_seq:1", "shut_seq:215"},
       {"shut_seq:225", "shut_seq:0", "shut_seq:1", "shut_seq:215"}},
      {"nor across the script stage",
       {"shut_seq:21", "shut_seq:20", "shut_seq:35", "shut_seq:34", "shut_seq:4"},
       {"shut_seq:20", "shut_seq:34", "shut_seq:4"}},
      {"stages without a count are never merged",
       {"shut_seq:1", "shut_seq:0", "shut_seq:1", "shut_seq:4", "shut_seq:4"},
       {"shut_seq:1", "shut_seq:0", "shut_seq:1", "shut_seq:4", "shut_seq:4"}},
  };
  for (const auto& c : cases) {
    PushQueue q;
    for (const auto& b : c.added) q.add(b);
    EXPECT_EQ(drain(q), c.drained) << c.what;
  }
}

TEST(PushQueue, ABodyTheClientAlreadyHasIsNotSentAgain) {
  PushQueue q;
  q.add(msg("a", "11111111111111"));
  q.add(msg("b", "11111111111111"));
  EXPECT_EQ(drain(q), (Bodies{msg("a", "11111111111111"), msg("b", "11111111111111")}));
  q.add(msg("a", "11111111111111"));  // a query answered without news
  EXPECT_TRUE(q.empty());
  q.add(msg("a", "31111111111111"));
  q.add(msg("b", "21111111111111"));
  q.add(msg("a", "11111111111111"));  // back before it was sent: the client is up to date
  EXPECT_EQ(drain(q), (Bodies{msg("b", "21111111111111")}));
  q.add("timeout:a");
  EXPECT_EQ(drain(q), (Bodies{"timeout:a"}));
  q.add("timeout:a");  // a list is news each time
  EXPECT_EQ(drain(q), (Bodies{"timeout:a"}));
  q.forget_sent();  // the client asked for everything again
  q.add(msg("a", "11111111111111"));
  EXPECT_EQ(drain(q), (Bodies{msg("a", "11111111111111")}));
  q.clear();  // a new client, too
  q.add(msg("b", "21111111111111"));
  EXPECT_EQ(drain(q), (Bodies{msg("b", "21111111111111")}));
}

TEST(PushQueue, SequenceAndStatusBodiesTakeTurns) {
  PushQueue q;
  for (const char* n : {"a", "b", "c", "d"}) q.add(info(n));
  q.add("shut_seq:1");  // a stage change: the very next slot
  q.add("shut_seq:220");
  Bodies got;
  got.push_back(q.take());
  got.push_back(q.take());  // the first count of the delay also opens a stage
  q.add("shut_seq:219");
  got.push_back(q.take());
  q.add("shut_seq:218");
  got.push_back(q.take());
  q.add("shut_seq:217");
  got.push_back(q.take());
  q.add("shut_seq:0");  // left: ahead of the status bodies still waiting
  got.push_back(q.take());
  got.push_back(q.take());
  got.push_back(q.take());
  EXPECT_EQ(got, (Bodies{"shut_seq:1", "shut_seq:220", info("a"), "shut_seq:218", info("b"), "shut_seq:217",
                         "shut_seq:0", info("c")}));
  EXPECT_EQ(drain(q), (Bodies{info("d")}));
}

TEST(PushQueue, SequenceFirstEmptiesTheSequenceBeforeAnyStatus) {
  PushQueue q;
  q.add("shut_seq:33");
  q.add(info("a"));
  EXPECT_EQ(q.take(), "shut_seq:33");
  q.add("shut_seq:32");
  q.sequence_first();
  EXPECT_EQ(drain(q), (Bodies{"shut_seq:32", info("a")}));
  q.sequence_first();  // nothing of the sequence waits: no effect on later turns
  q.add(info("b"));
  q.add(info("c"));
  q.add("shut_seq:31");
  q.add("shut_seq:30");
  EXPECT_EQ(drain(q), (Bodies{"shut_seq:30", info("b"), info("c")}));
}

TEST(PushQueue, StaysBoundedByTheRemotesWhateverTheyRepeat) {
  PushQueue q;
  q.add("shut_seq:1");
  for (int round = 0; round < 1000; ++round) {
    for (int r = 0; r < 50; ++r) q.add(round % 2 ? info("r" + std::to_string(r)) : msg("r" + std::to_string(r), "1"));
    q.add("timeout:r" + std::to_string(round));
    q.add("shut_seq:2" + std::to_string(1000 - round));
  }
  EXPECT_EQ(q.size(), 50u + 1 + 2);  // the remotes, the list, the entry and the latest count
}

TEST(PushQueue, NamesOfStatusBodies) {
  const std::pair<std::string, std::string> cases[] = {
      {info("ups-1"), "ups-1"},
      {info("a(b"), "a(b"},
      {msg("m(1", "1"), "m(1"},
      {"remote_info:broken", ""},
      {"timeout:a", ""},
      {"shut_seq:1", ""},
  };
  for (const auto& [body, name] : cases) EXPECT_EQ(PushQueue::remote_of(body), name) << body;
}

TEST(PushQueue, PushesLeaveAtLeastOneSecondApart) {
  const PushQueue::Clock::time_point t0{};  // a fixed moment; no sleeping
  PushQueue q;
  q.add("a");
  q.add("b");
  EXPECT_TRUE(q.due(t0));  // nothing sent yet: the first may go at once
  EXPECT_EQ(q.take(), "a");
  q.sent(t0);
  EXPECT_FALSE(q.due(t0 + milliseconds(999)));
  EXPECT_EQ(q.wait(t0 + milliseconds(400)), milliseconds(600));
  EXPECT_TRUE(q.due(t0 + milliseconds(1000)));
  EXPECT_EQ(q.wait(t0 + milliseconds(1500)), PushQueue::Clock::duration::zero());
}

TEST(PushQueue, ClearingKeepsTheSpacingAndForgetsTheKeys) {
  const PushQueue::Clock::time_point t0{};
  PushQueue q;
  q.sent(t0);
  q.add(info("x"));
  q.add("shut_seq:1");
  q.clear();
  EXPECT_TRUE(q.empty());
  EXPECT_FALSE(q.due(t0 + milliseconds(10)));
  q.add(info("x", 0));
  EXPECT_FALSE(q.due(t0 + milliseconds(10)));
  EXPECT_TRUE(q.due(t0 + milliseconds(1000)));
  EXPECT_EQ(drain(q), (Bodies{info("x", 0)}));
}

}  // namespace
