// The sender pass: resolution schedule, query cadence, miss counting, silent cards, and the
// thread that runs the pass about once a second.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <stdexcept>
#include <thread>

#include "sender/send_thread.h"
#include "sender_fixtures.h"

using namespace sendertest;

namespace {

// Fixture for tests that share one world: a tree, a Sender, and its fake host, watch table and
// resolver. pass() numbers each pass so the resolver can tag its network calls. Table cases that
// need a fresh world use SenderRig instead.
class SenderTest : public AgentStateTest {
 protected:
  Remote& add(const std::string& name, Cluster* under = nullptr) {
    // The cast gives both branches of the conditional the same type, Cluster&. The card goes under
    // root unless a cluster is given.
    RemotePtr r = (under ? *under : static_cast<Cluster&>(root)).addRemote(name, "", "", "Master");
    EXPECT_TRUE(r) << name;
    return *r;
  }
  Cluster& addCluster(const std::string& name) { return *root.addCluster(name); }

  wxArrayString pass() {
    // The pass number is set before the pass runs, so every lookup during it is recorded under
    // that number. passes starts at 0, so the first pass is 1.
    resolver.pass = ++passes;
    return full_pass(sender, root);
  }
  std::time_t now() const { return clock.now(); }

  // The card answered: what the receiver does for every valid datagram.
  void reply(Remote& r, int rand_value = 0) {
    // Both the remote's receive time and the watch table are updated, the way the receiver does
    // for a valid datagram. The cadence depends on the watch entry.
    r.lastRecvTime = now();
    watch.noteReply(r.name, now(), rand_value);
  }

  // Converts the pass's timeout list to std::string, so it can be compared with Lines.
  static std::vector<std::string> names(const wxArrayString& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.ToStdString());
    return out;
  }

  Non_Cluster root{"", nullptr};
  FakeSenderHost host;
  WatchTable watch;
  FakeResolver resolver;
  Sender sender{host, watch, resolver};
  int passes = 0;
};

// --- resolution --------------------------------------------------------------------------

// The agent's own resolver, on inputs that never need a name server.
TEST_F(SenderTest, TheResolverTakesNumericTextsWithoutTheNetworkAndLogsOnlyRealFailures) {
  struct Case {
    const char* host;
    const char* serv;
    bool numericOnly;
    std::string ip;  // "" = no result
    bool logsFailure;
  };
  // With numericOnly set, a host name or a service name gives no result and logs nothing; the
  // schedule resolves names later. Only a real lookup that fails, here an unknown service, logs
  // the getaddrinfo error.
  const std::vector<Case> cases = {
      {"127.0.0.1", "2993", true, "127.0.0.1", false},
      {"::1", "2993", true, "::1", false},
      {"ups-a", "2993", true, "", false},                 // a host name is left to the schedule
      {"127.0.0.1", "snmp", true, "", false},             // so is a service name
      {"127.0.0.1", "no-such-service", false, "", true},  // the services file says no
  };
  // The agent's own resolver, not the fake, because these cases test its numeric-only handling.
  Resolver real;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + c.serv);
    logged();
    AddrInfoPtr ai = real.resolve(c.host, c.serv, c.numericOnly);
    EXPECT_EQ(ai ? real.numericHost(*ai) : std::string(), c.ip);
    if (ai) {
      // Every result must be a datagram address, since queries go out as datagrams.
      EXPECT_EQ(ai->ai_socktype, SOCK_DGRAM);
    }
    EXPECT_EQ(has_line(logged(), "getaddrinfo error in resolve host"), c.logsFailure);
  }
}

TEST_F(SenderTest, FirstResolutionOfANumericNameWatchesPushesAndQueriesTheCardAtOnce) {
  Remote& r = add("127.0.0.51");
  pass();

  EXPECT_EQ(r.getConnStatus(), NotConnected);
  ASSERT_TRUE(r.getAddrInfo());
  EXPECT_EQ(r.getIp(), "127.0.0.51");
  EXPECT_EQ(r.getHostName(), "host-127.0.0.51");
  EXPECT_EQ(host.pushes, Lines{"remote_info:127.0.0.51"});
  EXPECT_EQ(host.addressChanges, 1);
  EXPECT_TRUE(resolver.callsOf(1) == Lines{"reverse 127.0.0.51"});

  ASSERT_EQ(host.queries.size(), 1u);
  EXPECT_TRUE(host.queries[0].addressPublished);  // its answer will not come from a stranger
  EXPECT_EQ(host.queries[0].ip, "127.0.0.51");
  EXPECT_EQ(host.queries[0].port, "2993");
  std::string alias, suffix;
  ASSERT_TRUE(decode_query(host.queries[0].bytes.data(), host.queries[0].bytes.size(), alias, suffix));
  EXPECT_EQ(alias, "nox-host");
  EXPECT_EQ(suffix, "");
  // The query just sent counts as a miss until an answer clears it, so one query gives 1.
  EXPECT_EQ(watch.get(r.name).missCount, 1);
  EXPECT_EQ(watch.get(r.name).lastQueryTime, now());
  EXPECT_EQ(r.lastSendTime.load(), now());

  const Lines log = logged();
  EXPECT_TRUE(has_line(log, "Set the 127.0.0.51's hostname to host-127.0.0.51 and ip to 127.0.0.51"));
  EXPECT_TRUE(has_line(log, "Start to watch 127.0.0.51"));
  EXPECT_TRUE(has_line(log, "Send data to 127.0.0.51"));
  EXPECT_FALSE(has_line(log, "Send data to 127.0.0.51 failed"));
}

TEST_F(SenderTest, AResolutionAfterReloadQueriesAtOnceWithoutPushingAgain) {
  // The entry of the card's previous life says a query went out a second ago.
  watch.put("127.0.0.52", WatchEntry{now() - 1, 0});
  // The existing watch entry, with missCount 0, makes this a reload: there is no push. The card is
  // still queried at once, which brings missCount to 1.
  Remote& r = add("127.0.0.52");
  pass();

  EXPECT_EQ(r.getConnStatus(), NotConnected);
  EXPECT_TRUE(host.pushes.empty());
  EXPECT_EQ(host.queriesTo("127.0.0.52"), 1u);
  EXPECT_EQ(watch.get(r.name).missCount, 1);
}

TEST_F(SenderTest, AThousandCardsNamedByAddressAreAllWatchedAndQueriedInTheFirstPass) {
  std::vector<Remote*> remotes;
  for (int i = 0; i < 1000; ++i)
    remotes.push_back(&add("127.0." + std::to_string(1 + i / 200) + "." + std::to_string(1 + i % 200)));
  pass();

  for (Remote* r : remotes) {
    ASSERT_EQ(r->getConnStatus(), NotConnected) << r->name;
    ASSERT_TRUE(r->getAddrInfo()) << r->name;
    ASSERT_EQ(host.queriesTo(r->name), 1u) << r->name;
  }
  for (const auto& q : host.queries) ASSERT_TRUE(q.addressPublished) << q.ip;
  EXPECT_EQ(host.addressChanges, 1);  // one publication serves the whole pass
  EXPECT_EQ(host.queries.size(), 1000u);
  EXPECT_EQ(host.pushes.size(), 1000u);
  EXPECT_EQ(watch.size(), 1000u);
  // Only at most one network call runs in pass 1, so the 1000 reverse lookups are spread over
  // later passes.
  EXPECT_LE(resolver.callsInPass(1), 1);

  // The display names follow, one reverse lookup per pass.
  for (int i = 0; i < 3; ++i) pass();
  EXPECT_EQ(resolver.callsInPass(2), 1);
  EXPECT_EQ(resolver.callsInPass(4), 1);
  EXPECT_EQ(remotes[3]->getHostName(), "host-" + remotes[3]->name);
  // With one reverse lookup per pass over passes 1 to 4, the first four cards in the walk have
  // display names and the fifth does not yet.
  EXPECT_EQ(remotes[4]->getHostName(), "");
}

// Which pass resolves which card named by host name, for several shapes of tree.
TEST_F(SenderTest, HostNamesAreResolvedOnePerPassInTheOrderOfTheWalk) {
  struct Node {
    std::string cluster;  // "" = stand-alone
    std::string name;
  };
  struct Case {
    const char* what;
    std::vector<Node> tree;
    std::map<std::string, int> resolvedOnPass;  // 0 = never within the passes run
  };
  // A card named by address is taken without a network call in the same pass as the first host
  // name. A name that never resolves still uses up pass 1, so ups-b behind it waits until pass 2.
  const std::vector<Case> cases = {
      {"three stand-alone cards", {{"", "ups-a"}, {"", "ups-b"}, {"", "ups-c"}},
       {{"ups-a", 1}, {"ups-b", 2}, {"ups-c", 3}}},
      {"cards in two clusters", {{"c1", "ups-a"}, {"c1", "ups-b"}, {"c2", "ups-c"}},
       {{"ups-a", 1}, {"ups-b", 2}, {"ups-c", 3}}},
      {"a name that never resolves ahead of a cluster", {{"", "ups-gone"}, {"c1", "ups-b"}},
       {{"ups-gone", 0}, {"ups-b", 2}}},
      {"a card by address among names", {{"", "ups-a"}, {"", "127.0.0.9"}, {"", "ups-c"}},
       {{"ups-a", 1}, {"127.0.0.9", 1}, {"ups-c", 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SenderRig rig;
    auto& [tree, h, w, res, s] = rig;
    res.names = {{"ups-a", "127.0.0.1"}, {"ups-b", "127.0.0.2"}, {"ups-c", "127.0.0.3"}};
    std::map<std::string, Remote*> remotes;
    for (const auto& n : c.tree) {
      Cluster* under = &tree;
      // Looks the cluster up first, so cards listed under the same cluster name share one cluster.
      if (!n.cluster.empty()) under = tree.findCluster(n.cluster) ? tree.findCluster(n.cluster)
                                                                  : tree.addCluster(n.cluster).get();
      remotes[n.name] = under->addRemote(n.name, "", "", "Master").get();
    }
    std::map<std::string, int> seen;
    for (int p = 1; p <= 6; ++p) {
      res.pass = p;
      full_pass(s, tree);
      EXPECT_LE(res.callsInPass(p), 1) << "pass " << p;
      // Records the first pass in which each card left NotResolved. Cards never seen are read as 0
      // below.
      for (const auto& kv : remotes)
        if (kv.second->getConnStatus() != NotResolved && !seen.count(kv.first)) seen[kv.first] = p;
    }
    for (const auto& kv : c.resolvedOnPass) {
      const int got = seen.count(kv.first) ? seen[kv.first] : 0;
      EXPECT_EQ(got, kv.second) << kv.first;
    }
  }
}

TEST_F(SenderTest, ANameThatCannotBeResolvedIsLoggedOncePerCondition) {
  Remote& r = add("ups-gone");
  logged();
  for (int p = 0; p < 6; ++p) {
    clock.advance(1);
    pass();
  }
  std::size_t tries = 0;
  for (const auto& call : resolver.networkCalls) tries += call.what == "resolve ups-gone";
  ASSERT_GE(tries, 2u) << "the name is tried again on later passes";
  // The failing name is tried on several passes but logged only once while the failure lasts.
  EXPECT_EQ(count_of(logged(), "Can't resolve the address of ups-gone"), 1u);

  // It resolves: the condition is over. Lost again later, it is a new condition.
  resolver.names["ups-gone"] = "127.0.0.42";
  // Passes are run until the name resolves, at most six, so the first condition ends.
  for (int p = 0; p < 6 && r.getConnStatus() == NotResolved; ++p) pass();
  ASSERT_NE(r.getConnStatus(), NotResolved);
  resolver.names.erase("ups-gone");
  // The name is gone again and the card is back to NotResolved, which starts a new condition. The
  // count reads only lines since the previous check, so 1 means it was logged once more.
  r.setConnStatus(NotResolved);
  for (int p = 0; p < 6; ++p) pass();
  EXPECT_EQ(count_of(logged(), "Can't resolve the address of ups-gone"), 1u);
}

TEST_F(SenderTest, ReverseLookupsWaitingForAPassNeverHoldBackAHostNameResolution) {
  add("127.0.0.61");
  add("127.0.0.62");
  add("127.0.0.63");
  Remote& named = add("ups-a");
  resolver.names = {{"ups-a", "127.0.0.64"}};

  // The addresses are taken and their reverse lookups wait; the name is this pass's lookup.
  pass();
  EXPECT_EQ(named.getConnStatus(), NotConnected);
  // The three addresses are taken without the network. Their reverse lookups wait, so the single
  // call of pass 1 goes to the host name.
  EXPECT_EQ(resolver.callsOf(1), Lines{"resolve ups-a"});
  EXPECT_EQ(host.queriesTo("127.0.0.64"), 1u) << "queried as soon as its address came";
  pass();  // then the display names, one per pass
  EXPECT_EQ(resolver.callsOf(2), Lines{"reverse 127.0.0.61"});

  for (int i = 0; i < 4; ++i) pass();
  // Four reverse lookups, one per pass, fit into passes 2 to 6. No pass ever makes more than one
  // network call.
  for (int p = 1; p <= passes; ++p) EXPECT_LE(resolver.callsInPass(p), 1) << "pass " << p;
  for (const char* n : {"127.0.0.61", "127.0.0.62", "127.0.0.63"})
    EXPECT_EQ(root.findRemote(n)->getHostName(), std::string("host-") + n);
  EXPECT_EQ(named.getHostName(), "host-127.0.0.64");
}

TEST_F(SenderTest, ACardWithoutAnAddressIsNeitherQueriedNorCountedAsMissing) {
  // Ten passes 5 seconds apart: without an address the card gets no query, no watch entry and no
  // send time. Only its resolution is tried again.
  Remote& r = add("ups-gone");  // the resolver does not know it
  for (int i = 0; i < 10; ++i) {
    pass();
    clock.advance(5);
  }
  EXPECT_EQ(r.getConnStatus(), NotResolved);
  EXPECT_TRUE(host.queries.empty());
  EXPECT_FALSE(watch.contains("ups-gone"));
  EXPECT_EQ(r.lastSendTime.load(), 0);
  EXPECT_FALSE(has_line(logged(), "Send data to ups-gone failed"));
  // It is still tried again when the schedule comes back to it.
  EXPECT_GE(resolver.networkCalls.size(), 2u);
}

TEST_F(SenderTest, AnAddressAlreadyHeldByAConnectedCardIsRefused) {
  struct Case {
    const char* what;
    bool otherInCluster;
    int otherStatus;
    const char* name;  // the card to resolve
    bool refused;
  };
  // A stand-alone holder blocks the address only while it is Connected. A holder in a cluster
  // blocks it in any state. Reaching the same address through a host name is refused the same way.
  const std::vector<Case> cases = {
      {"stand-alone connected holder", false, Connected, "127.0.0.71", true},
      {"stand-alone holder not connected", false, NotConnected, "127.0.0.71", false},
      {"holder in a cluster, whatever its state", true, NotConnected, "127.0.0.71", true},
      {"the same address reached by host name", false, Connected, "ups-d", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SenderRig rig;
    auto& [tree, h, w, res, s] = rig;
    res.names = {{"ups-d", "127.0.0.71"}};
    Cluster& holderParent = c.otherInCluster ? *tree.addCluster("c1") : static_cast<Cluster&>(tree);
    Remote& holder = *holderParent.addRemote("card-a", "", "", "Master");
    // Calls the base class's numeric lookup directly, so setting up the holder adds nothing to the
    // fake's network-call record.
    holder.setAddrInfo(res.Resolver::resolve("127.0.0.71", "2993", true));
    holder.setConnStatus(c.otherStatus);
    Remote& r = *tree.addRemote(c.name, "", "", "Master");
    logged();

    full_pass(s, tree);
    const Lines log = logged();
    const std::string dup = std::string("Resolve ") + c.name + " success, but it's address is duplicate with card-a";
    if (c.refused) {
      EXPECT_EQ(r.getConnStatus(), NotResolved);
      EXPECT_FALSE(r.getAddrInfo());
      EXPECT_TRUE(h.pushes.empty());
      EXPECT_EQ(count_of(log, dup), 1u);
      EXPECT_FALSE(w.contains(c.name));
      // The holder already has an address, so it is queried in this pass whether or not the new
      // card is refused.
      EXPECT_EQ(h.queries.size(), 1u);  // the holder's own query only
    } else {
      EXPECT_EQ(r.getConnStatus(), NotConnected);
      EXPECT_TRUE(r.getAddrInfo());
      EXPECT_EQ(count_of(log, dup), 0u);
      EXPECT_EQ(h.queries.size(), 2u);
    }
  }
}

TEST_F(SenderTest, ANumericNameRefusedAsDuplicateIsNotTriedAgainAsAHostName) {
  Remote& holder = add("card-a");
  holder.setAddrInfo(resolver.Resolver::resolve("127.0.0.72", "2993", true));
  holder.setConnStatus(Connected);
  add("127.0.0.72");
  pass();
  // No network call at all in pass 1: the refused numeric name is not passed on to name
  // resolution.
  EXPECT_TRUE(resolver.callsOf(1).empty());
  EXPECT_EQ(count_of(logged(), "Resolve 127.0.0.72 success, but it's address is duplicate with card-a"), 1u);
}

// --- cadence and misses ------------------------------------------------------------------

TEST_F(SenderTest, QueriesFollowTheFourteenAndFiveSecondCadence) {
  struct Case {
    const char* what;
    std::function<bool(int query)> answered;  // query counts from 0
    int seconds;
    std::vector<int> queryTimes;
  };
  // An answered query brings the next one 14 seconds later; an unanswered one is retried after 5.
  // In "misses every second query", the query at 0 is missed (retry at 5), 5 is answered (next at
  // 19), 19 is missed (24), and 24 is answered (38).
  const std::vector<Case> cases = {
      {"answers every query", [](int) { return true; }, 45, {0, 14, 28, 42}},
      {"never answers", [](int) { return false; }, 31, {0, 5, 10, 15, 20, 25, 30}},
      {"misses the first query only", [](int q) { return q > 0; }, 40, {0, 5, 19, 33}},
      {"misses every second query", [](int q) { return q % 2 == 1; }, 40, {0, 5, 19, 24, 38}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SenderRig rig;
    auto& [tree, h, w, res, s] = rig;
    Remote& r = *tree.addRemote("127.0.0.21", "", "", "Master");
    const std::time_t start = 1700001000;
    std::vector<int> times;
    for (int t = 0; t < c.seconds; ++t) {
      clock.set(start + t);
      const std::size_t before = h.queries.size();
      full_pass(s, tree);
      // One pass runs per simulated second. A pass that sent nothing adds no time to the list.
      if (h.queries.size() == before) continue;
      times.push_back(t);
      // The index of the query just sent is the number of queries so far minus one. That index
      // decides whether the card answers it.
      if (c.answered(static_cast<int>(times.size()) - 1)) {
        r.lastRecvTime = clock.now();
        w.noteReply(r.name, clock.now(), 0);
      }
    }
    EXPECT_EQ(times, c.queryTimes);
  }
}

// The thread runs a pass only when the previous one asked for it: the cards keep the
// cadence they have with a pass every second, with far fewer passes.
TEST_F(SenderTest, PassesOnlyWhenACardIsDueKeepEveryCardsCadence) {
  struct Case {
    const char* what;
    std::function<bool(int query)> answered;  // query counts from 0
    int seconds;
    std::vector<int> queryTimes;
    std::vector<int> passTimes;
  };
  const std::vector<Case> cases = {
      {"answers every query", [](int) { return true; }, 45, {0, 14, 28, 42}, {0, 5, 14, 19, 28, 33, 42}},
      // Silent after the fourth query: reported every second from then on.
      {"never answers", [](int) { return false; }, 22, {0, 5, 10, 15, 20},
       {0, 5, 10, 15, 16, 17, 18, 19, 20, 21}},
      {"misses the first query only", [](int q) { return q > 0; }, 40, {0, 5, 19, 33}, {0, 5, 10, 19, 24, 33, 38}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SenderRig rig;
    auto& [tree, h, w, res, s] = rig;
    Remote& r = *tree.addRemote("127.0.0.21", "", "", "Master");
    const std::time_t start = 1700001000;
    std::vector<int> times, passTimes;
    for (int t = 0; t < c.seconds;) {
      clock.set(start + t);
      passTimes.push_back(t);
      const std::size_t before = h.queries.size();
      full_pass(s, tree);
      // The pause is taken before the answer is noted. So after each query, the next pass is
      // booked for the 5-second retry. At that retry the answer is seen and only the 14-second
      // query is booked, which gives the extra passes at 5 and 19.
      const int pause = SendThread::pauseAfterPass(s.nextPass(), clock.now());
      if (h.queries.size() != before) {
        times.push_back(t);
        // The answer comes a moment after the pass, as it does on the network.
        if (c.answered(static_cast<int>(times.size()) - 1)) {
          r.lastRecvTime = clock.now();
          w.noteReply(r.name, clock.now(), 0);
        }
      }
      ASSERT_NE(pause, SendThread::kUntilPoked);
      // The pause is in milliseconds and rounded up to whole seconds, so 1 ms to 1000 ms all
      // become 1 second.
      t += (pause + 999) / 1000;
    }
    EXPECT_EQ(times, c.queryTimes);
    EXPECT_EQ(passTimes, c.passTimes);
  }
}

TEST_F(SenderTest, WhatAPassLeavesToDoDecidesWhenTheNextFollows) {
  {
    SCOPED_TRACE("empty tree: nothing until the tree changes");
    SenderRig rig;
    full_pass(rig.sender, rig.tree);
    EXPECT_FALSE(rig.sender.nextPass().soon);
    EXPECT_EQ(rig.sender.nextPass().due, 0);
  }
  {
    SCOPED_TRACE("a host name that does not resolve: tried again at the pace");
    SenderRig rig;
    rig.tree.addRemote("card.invalid", "", "", "Master");
    full_pass(rig.sender, rig.tree);
    EXPECT_TRUE(rig.sender.nextPass().soon);
  }
  {
    SCOPED_TRACE("two answering cards: the earlier one's query");
    SenderRig rig;
    RemotePtr a = rig.tree.addRemote("127.0.0.31", "", "", "Master");
    RemotePtr b = rig.tree.addRemote("127.0.0.32", "", "", "Master");
    full_pass(rig.sender, rig.tree);  // both queried now
    // Both entries are overwritten as answered, with missCount 0. a last queried 10 s ago is due
    // at now − 10 + 14 = now + 4, before b at now − 3 + 14 = now + 11.
    rig.watch.put(a->name, WatchEntry{now() - 10, 0});
    rig.watch.put(b->name, WatchEntry{now() - 3, 0});
    full_pass(rig.sender, rig.tree);
    EXPECT_FALSE(rig.sender.nextPass().soon);
    EXPECT_EQ(rig.sender.nextPass().due, now() + 4);
  }
  {
    SCOPED_TRACE("a card with an unanswered query: its retry");
    SenderRig rig;
    rig.tree.addRemote("127.0.0.33", "", "", "Master");
    full_pass(rig.sender, rig.tree);
    EXPECT_FALSE(rig.sender.nextPass().soon);
    EXPECT_EQ(rig.sender.nextPass().due, now() + Sender::kRetryPeriod);
  }
  {
    SCOPED_TRACE("a pass cut short by bNeedDelete");
    SenderRig rig;
    rig.tree.addRemote("127.0.0.34", "", "", "Master");
    bNeedDelete = true;
    full_pass(rig.sender, rig.tree);
    bNeedDelete = false;
    EXPECT_TRUE(rig.sender.nextPass().soon);
  }
}

// The miss check on one pass, for a card that was connected and whose last query was sent
// at the current time.
TEST_F(SenderTest, MissCountDecidesBetweenConnectedNotConnectedAndNotResolved) {
  struct Case {
    int misses;
    long sinceReply;  // lastSendTime - lastRecvTime
    int status;
    bool reported;  // timeout list and "Can't connect to"
  };
  // Four misses mark a Connected card NotConnected and report it, but only when its last reply is
  // older than its last send (sinceReply > 0). At 60 misses the card drops to NotResolved
  // unreported; 59 still only reports.
  const std::vector<Case> cases = {
      {3, 10, Connected, false},   {4, 10, NotConnected, true}, {4, 0, Connected, false},
      {4, -2, Connected, false},   {59, 10, NotConnected, true}, {60, 10, NotResolved, false},
      {60, 0, NotResolved, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("misses " + std::to_string(c.misses) + ", since reply " + std::to_string(c.sinceReply));
    LogMemo::instance().clear();
    SenderRig rig;
    auto& [tree, h, w, res, s] = rig;
    Remote& r = *tree.addRemote("127.0.0.31", "", "", "Master");
    full_pass(s, tree);  // resolved and first query
    r.setConnStatus(Connected);
    // Sets the miss count directly, as if that many queries had gone unanswered, with the last one
    // sent now.
    w.put(r.name, WatchEntry{clock.now(), c.misses});
    r.lastSendTime = clock.now();
    r.lastRecvTime = clock.now() - c.sinceReply;
    logged();

    const auto silent = names(full_pass(s, tree));
    EXPECT_EQ(r.getConnStatus(), c.status);
    EXPECT_EQ(silent, c.reported ? Lines{"127.0.0.31"} : Lines{});
    EXPECT_EQ(has_line(logged(), "Can't connect to 127.0.0.31"), c.reported);
  }
}

TEST_F(SenderTest, ACardThatFallsSilentIsMarkedAfterItsFourthUnansweredQueryAndLoggedOnce) {
  Remote& r = add("127.0.0.41");
  pass();  // query 1 at t0
  r.setConnStatus(Connected);
  r.lastRecvTime = now();
  // Answering the first query moves the next one to 14 seconds. The silent queries then follow
  // every 5 seconds.
  watch.noteReply(r.name, now(), 0);  // that one was answered
  logged();

  std::vector<int> queryTimes;
  int markedAt = -1;
  for (int t = 1; t <= 40; ++t) {
    clock.advance(1);
    const std::size_t before = host.queries.size();
    const auto silent = names(pass());
    if (host.queries.size() != before) queryTimes.push_back(t);
    if (r.getConnStatus() == NotConnected && markedAt < 0) markedAt = t;
    // Once the card is marked, every later pass lists it; before that, none does.
    if (markedAt >= 0) EXPECT_EQ(silent, Lines{"127.0.0.41"}) << "t " << t;
    else EXPECT_TRUE(silent.empty()) << "t " << t;
  }
  // Unanswered queries at 14, 19, 24, 29: the pass after the fourth marks the card.
  EXPECT_EQ(std::vector<int>(queryTimes.begin(), queryTimes.begin() + 4), (std::vector<int>{14, 19, 24, 29}));
  EXPECT_EQ(markedAt, 30);
  EXPECT_EQ(count_of(logged(), "Can't connect to 127.0.0.41"), 1u);
  EXPECT_EQ(host.lostCards, Lines{"127.0.0.41"});  // the hook hears it once too
}

// What a card said before it fell silent decides whether it keeps a say: a Shutting card
// keeps its last word through every later pass, its re-resolution included, and the log
// says so once; a Normal or warning one says nothing more.
TEST_F(SenderTest, ACardLostWhileShuttingKeepsItsLastWordAndTheLogSaysSoOnce) {
  struct Case {
    int event;
    int status;
    bool keeps;
  };
  // Overload is not accepted, so its Shutting counts only as a warning and keeps nothing.
  const Case cases[] = {{AcFail, Shutting, true}, {AcFail, Normal, false}, {Overload, Warning, false},
                        {Overload, Shutting, false}};  // not accepted: only a warning
  for (const auto& c : cases) {
    SCOPED_TRACE("event " + std::to_string(c.event) + " status " + std::to_string(c.status));
    LogMemo::instance().clear();
    SenderRig rig;
    auto& [tree, h, w, res, s] = rig;
    Remote& r = *tree.addRemote("127.0.0.42", "", "", "Master");
    full_pass(s, tree);
    r.setConnStatus(Connected);
    r.setEventStatus(c.event, c.status);
    r.lastRecvTime = clock.now();
    w.noteReply(r.name, clock.now(), 0);
    logged();
    Lines lines;
    bool resolved_again = false;
    // The first silent query goes out at 14 s and one follows every 5 s, so the 60th goes out at
    // 309 s. That is inside the 400 seconds run.
    for (int t = 1; t <= 400; ++t) {  // past 59 unanswered queries: resolved again
      clock.advance(1);
      full_pass(s, tree);
      // Latches once the miss count passes 59, which is the point where the card is resolved
      // again.
      resolved_again = resolved_again || w.get(r.name).missCount > 59;
      for (const auto& l : logged()) lines.push_back(l);
      if (r.getConnStatus() != Connected) {
        // While unconnected, the card's shut status is its last Shutting word or Unknown, across
        // every pass, re-resolution included.
        EXPECT_EQ(r.getShutStatus(), c.keeps ? Shutting : Unknown) << "t " << t;
      }
    }
    EXPECT_TRUE(resolved_again);
    EXPECT_EQ(r.getConnStatus(), NotConnected);
    EXPECT_EQ(r.reportedStatus(), Unknown);
    EXPECT_EQ(count_of(lines, "Can't connect to 127.0.0.42"), 1u);
    EXPECT_EQ(count_of(lines, "127.0.0.42 lost while Shutting; its last report still counts"), c.keeps ? 1u : 0u);
  }
}

TEST_F(SenderTest, TheTimeoutListNamesEverySilentCardInTreeOrder) {
  Cluster& c1 = addCluster("c1");
  std::vector<Remote*> rs = {&add("127.0.0.81"), &add("127.0.0.82", &c1), &add("127.0.0.83")};
  pass();
  // All three cards have five misses and were last sent to now. Only the ones without a later
  // reply count as silent.
  for (Remote* r : rs) {
    r->setConnStatus(Connected);
    r->lastSendTime = now();
    watch.put(r->name, WatchEntry{now(), 5});
  }
  // The card in c1 is given a reply and a reset entry, so it drops out while the two around it
  // stay in tree order.
  rs[1]->lastRecvTime = now();  // answered since its last query
  watch.put(rs[1]->name, WatchEntry{now(), 0});
  clock.advance(1);
  EXPECT_EQ(names(pass()), (Lines{"127.0.0.81", "127.0.0.83"}));
}

TEST_F(SenderTest, ACardSilentForMoreThanFiftyNineQueriesIsResolvedAgainWithoutAPush) {
  Remote& r = add("127.0.0.91");
  pass();
  ASSERT_EQ(host.pushes.size(), 1u);
  // 60 misses is past the limit, so the next pass drops the card to NotResolved without listing
  // it.
  watch.put(r.name, WatchEntry{now(), 60});
  r.lastSendTime = now();
  clock.advance(1);
  EXPECT_TRUE(pass().empty());
  EXPECT_EQ(r.getConnStatus(), NotResolved);

  clock.advance(1);
  const std::size_t before = host.queries.size();
  pass();
  EXPECT_EQ(r.getConnStatus(), NotConnected);
  // Resolving the card again pushes nothing new, but it queries at once and starts the miss count
  // over at 1.
  EXPECT_EQ(host.pushes.size(), 1u);
  EXPECT_EQ(host.queries.size(), before + 1);  // queried in the pass that resolved it
  EXPECT_EQ(watch.get(r.name).missCount, 1);    // counting starts over for the new address
}

TEST_F(SenderTest, AFailedSendStillCountsAsAMissAndLogsBothLines) {
  // Every send reports failure. The query is still recorded, counted as a miss and given a send
  // time.
  host.sendResult = -1;
  Remote& r = add("127.0.0.95");
  pass();
  const Lines log = logged();
  const auto failed = std::find(log.begin(), log.end(), "Send data to 127.0.0.95 failed");
  ASSERT_NE(failed, log.end());
  ASSERT_NE(failed + 1, log.end());
  // The failure line comes first, and the usual send line follows right after it.
  EXPECT_EQ(*(failed + 1), "Send data to 127.0.0.95");
  EXPECT_EQ(watch.get(r.name).missCount, 1);
  EXPECT_EQ(r.lastSendTime.load(), now());
}

// --- interruptions -----------------------------------------------------------------------

TEST_F(SenderTest, bNeedDeleteStopsTheWalk) {
  enum When { Before, WhileResolvingTheFirst, AtTheFirstQuery };
  struct Case {
    const char* what;
    When when;
    std::size_t queries;
    int first, others;  // status of the first card, and of the two after it
  };
  // Set before the pass, the flag stops everything. Set at the first card's push, that card is
  // resolved but not queried. Set at the first query, all three are resolved but only the first is
  // queried.
  const std::vector<Case> cases = {
      {"set before the pass", Before, 0, NotResolved, NotResolved},
      {"set while the first card is resolved", WhileResolvingTheFirst, 0, NotConnected, NotResolved},
      {"set by the first query", AtTheFirstQuery, 1, NotConnected, NotConnected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Set before the rig is built, so the pass sees it from its first step.
    bNeedDelete = c.when == Before;
    SenderRig rig;
    auto& [tree, h, w, res, s] = rig;
    if (c.when == WhileResolvingTheFirst) h.onAdvise = [](const std::string&) { bNeedDelete = true; };
    if (c.when == AtTheFirstQuery) h.onSend = [](const FakeSenderHost::Query&) { bNeedDelete = true; };
    Remote& a = *tree.addRemote("127.0.0.101", "", "", "Master");
    Cluster& c1 = *tree.addCluster("c1");
    Remote& b = *c1.addRemote("127.0.0.102", "", "", "Master");
    Remote& d = *tree.addRemote("127.0.0.103", "", "", "Master");
    full_pass(s, tree);
    // Cleared after each pass, so the next case and TearDown start with the flag down.
    bNeedDelete = false;
    EXPECT_EQ(h.queries.size(), c.queries);
    EXPECT_EQ(h.queriesTo("127.0.0.101"), c.queries);
    EXPECT_EQ(a.getConnStatus(), c.first);
    EXPECT_EQ(b.getConnStatus(), c.others);
    EXPECT_EQ(d.getConnStatus(), c.others);
  }
}

TEST_F(SenderTest, AddressesStoredBeforeAFailureInThePassAreStillPublished) {
  add("127.0.0.111");
  add("127.0.0.112");
  // The first push throws. The addresses stored before it must still be published: one change, and
  // nothing left unpublished.
  host.onAdvise = [](const std::string&) { throw std::runtime_error("push"); };
  EXPECT_THROW(pass(), std::runtime_error);
  EXPECT_EQ(host.addressChanges, 1);
  EXPECT_EQ(host.unpublished, 0);

  host.onAdvise = nullptr;
  pass();  // the next pass goes on normally
  EXPECT_EQ(root.findRemote("127.0.0.112")->getConnStatus(), NotConnected);
}

// --- the thread --------------------------------------------------------------------------

class WaitingPushSink : public PushSink {
 public:
  // Records under the lock and wakes any waiter in first().
  void Advise(const wxString& text) override {
    std::lock_guard<std::mutex> g(lock_);
    texts_.push_back(text.ToStdString());
    cv_.notify_all();
  }
  // The first text pushed, waiting up to `seconds`; empty when none came.
  std::string first(int seconds) {
    std::unique_lock<std::mutex> g(lock_);
    // The predicate guards against spurious wake-ups and returns at once if a text is already
    // there.
    cv_.wait_for(g, std::chrono::seconds(seconds), [this] { return !texts_.empty(); });
    return texts_.empty() ? std::string() : texts_.front();
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  Lines texts_;
};

TEST_F(SenderTest, TheThreadPushesTheTimeoutListOfItsPass) {
  Remote& a = add("127.0.0.121");
  Remote& b = add("127.0.0.122");
  pass();
  // Both cards are Connected with four misses and were last sent to now, so the thread's first
  // pass lists both in its timeout push.
  for (Remote* r : {&a, &b}) {
    r->setConnStatus(Connected);
    r->lastSendTime = now();
    watch.put(r->name, WatchEntry{now(), 4});
  }
  WaitingPushSink sink;
  SendThread thread(sender, [this] { return &root; }, sink);
  ASSERT_EQ(thread.start(), LoopThread::Start::Running);
  const std::string pushed = sink.first(5);
  thread.stop();
  wxLog::FlushActive();  // the pass's trace lines go to this test's capture
  EXPECT_EQ(pushed, "timeout:127.0.0.121,127.0.0.122");
}

// With nothing to query the thread sleeps without a time-out; only a poke (a tree edit, a
// reload) brings the next pass. Were the poke lost, the wait below would run out.
TEST_F(SenderTest, TheThreadWithNothingToQuerySleepsUntilPoked) {
  RecordingPushSink sink;
  std::mutex m;
  std::condition_variable cv;
  // Counts calls of the tree getter, which means one per pass. This local hides the fixture's pass
  // counter.
  int passes = 0;
  SendThread thread(
      sender,
      [&]() -> Cluster* {
        {
          std::lock_guard<std::mutex> g(m);
          ++passes;
        }
        cv.notify_all();
        return &root;  // empty
      },
      sink);
  ASSERT_EQ(thread.start(), LoopThread::Start::Running);
  thread.poke();  // cuts the start-up delay short as well
  for (int want : {1, 2, 3}) {
    std::unique_lock<std::mutex> g(m);
    EXPECT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [&] { return passes >= want; })) << "pass " << want;
    g.unlock();
    // Each poke brings exactly one more pass. Without the second poke, the third wait would run
    // its full 10 seconds and fail.
    if (want < 3) thread.poke();
  }
  thread.stop();
}

TEST_F(SenderTest, TheThreadSurvivesAFailingPassAndReleasesTheTree) {
  WaitingPushSink sink;
  std::mutex m;
  std::condition_variable cv;
  int calls = 0;
  SendThread thread(
      sender,
      [&]() -> Cluster* {
        {
          std::lock_guard<std::mutex> g(m);
          ++calls;
        }
        cv.notify_all();
        // Every pass fails while fetching the tree. The thread must log the exception, keep
        // running and call again.
        throw std::runtime_error("pass");
      },
      sink);
  ASSERT_EQ(thread.start(), LoopThread::Start::Running);
  {
    std::unique_lock<std::mutex> g(m);
    EXPECT_TRUE(cv.wait_for(g, std::chrono::seconds(5), [&] { return calls >= 2; }));
  }
  thread.stop();
  EXPECT_EQ(tree_mutex.TryLock(), wxMUTEX_NO_ERROR);  // the failed passes let it go
  tree_mutex.Unlock();
  wxLog::FlushActive();
  EXPECT_GE(count_of(logged(), "OnSend catch a exception"), 2u);
}

// A name server that answers only when the test lets it: the lookup waits in the sender
// thread as a slow or unreachable one would.
class HeldResolver : public FakeResolver {
 public:
  AddrInfoPtr resolve(const std::string& host, const std::string& serv, bool numericOnly) override {
    // Numeric-only lookups go straight through; only the ones that would reach a name server wait.
    if (!numericOnly) hold();
    return FakeResolver::resolve(host, serv, numericOnly);
  }
  std::string reverseName(const addrinfo& ai) override {
    hold();
    return FakeResolver::reverseName(ai);
  }
  // Waits until the sender thread has entered a held lookup, or until the limit runs out.
  bool waitEntered(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, limit, [this] { return entered_; });
  }
  void answer() {
    std::lock_guard<std::mutex> g(m_);
    answered_ = true;
    cv_.notify_all();
  }

 private:
  // Blocks the caller until answer(). answered_ is never cleared, so every lookup after the answer
  // goes straight through.
  void hold() {
    std::unique_lock<std::mutex> g(m_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(g, [this] { return answered_; });
  }
  std::mutex m_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool answered_ = false;
};

// While a name server keeps the sender waiting, the tree (and with it every decision on a
// notification) stays free; the answer is taken in once it comes.
TEST_F(SenderTest, TheThreadWaitsForANameServerWithoutHoldingTheTree) {
  struct Case {
    const char* what;
    const char* card;
    std::function<bool(const Remote&)> answered;
  };
  const std::vector<Case> cases = {
      {"a host name's resolution", "ups-slow",
       [](const Remote& r) { return r.getConnStatus() == NotConnected && r.getIp() == "127.0.0.131"; }},
      {"an address's reverse lookup", "127.0.0.132",
       [](const Remote& r) { return r.getHostName() == "host-127.0.0.132"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Non_Cluster tree{"", nullptr};
    FakeSenderHost h;
    WatchTable w;
    HeldResolver res;
    res.names = {{"ups-slow", "127.0.0.131"}};
    Sender s{h, w, res};
    Remote& card = *tree.addRemote(c.card, "", "", "Master");
    RecordingPushSink sink;
    SendThread thread(s, [&] { return &tree; }, sink);
    ASSERT_EQ(thread.start(), LoopThread::Start::Running);
    thread.poke();
    // From here the sender thread is inside the lookup. The tree lock must be free, and the answer
    // not yet applied.
    ASSERT_TRUE(res.waitEntered(std::chrono::seconds(10)));
    const bool treeFree = tree_mutex.TryLock() == wxMUTEX_NO_ERROR;
    EXPECT_TRUE(treeFree) << "the lookup holds the tree";
    if (treeFree) {
      EXPECT_FALSE(c.answered(card));
      tree_mutex.Unlock();
    }
    res.answer();
    bool taken = false;
    // Polls for up to 5 seconds (500 × 10 ms), holding the tree lock while reading the card, the
    // way the main thread would.
    for (int i = 0; i < 500 && !taken; ++i) {
      {
        wxMutexLocker lock(tree_mutex);
        taken = c.answered(card);
      }
      if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    thread.stop();
    wxLog::FlushActive();  // the pass's trace lines go to this test's capture
    EXPECT_TRUE(taken) << "the answer was taken in";
  }
}

// Between the pass that asked for a lookup and its answer the tree may change; an answer
// that no longer fits is dropped, and the schedule tries again.
TEST_F(SenderTest, ALookupAnswerThatNoLongerFitsTheCardIsDropped) {
  using Kind = Sender::Lookup::Kind;
  struct Case {
    const char* what;
    Kind kind;
    std::function<void(Cluster&, Remote&)> meanwhile;
    bool taken;
  };
  // A Name answer is taken only if the card is still in the tree, still unresolved and on the same
  // port. A Reverse answer is taken only if the card still has the same address and no display
  // name.
  const std::vector<Case> cases = {
      {"name: nothing changed", Kind::Name, [](Cluster&, Remote&) {}, true},
      {"name: the card left the tree", Kind::Name, [](Cluster& t, Remote& r) { t.removeNode(r.name); }, false},
      {"name: resolved meanwhile", Kind::Name, [](Cluster&, Remote& r) { r.setConnStatus(NotConnected); }, false},
      {"name: its port moved", Kind::Name, [](Cluster&, Remote& r) { r.serv = "3993"; }, false},
      {"reverse: nothing changed", Kind::Reverse, [](Cluster&, Remote&) {}, true},
      {"reverse: the card left the tree", Kind::Reverse, [](Cluster& t, Remote& r) { t.removeNode(r.name); }, false},
      {"reverse: a new address meanwhile", Kind::Reverse,
       [](Cluster&, Remote& r) { r.setAddrInfo(Resolver().resolve("127.0.0.142", "2993", true)); }, false},
      {"reverse: named meanwhile", Kind::Reverse, [](Cluster&, Remote& r) { r.hostName = "other"; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SenderRig rig;
    auto& [tree, h, w, res, s] = rig;
    res.names = {{"ups-b", "127.0.0.141"}};
    // A host name makes the first pass's lookup a resolution, and a numeric name makes it a
    // reverse lookup.
    RemotePtr card = tree.addRemote(c.kind == Kind::Name ? "ups-b" : "127.0.0.141", "", "", "Master");
    // Runs the pass by hand, step by step as full_pass does, so the tree can be changed between
    // the lookup and the taking in of its answer.
    s.runPass(tree);  // a name's resolution, or the address taken and its reverse lookup
    const Sender::Lookup lookup = s.takeLookup();
    ASSERT_EQ(lookup.kind, c.kind);
    const Sender::LookupResult result = s.lookUp(lookup);
    c.meanwhile(tree, *card);
    const std::string hostBefore = card->getHostName();
    const auto queriesBefore = h.queries.size();
    s.applyLookup(tree, lookup, result);
    if (c.kind == Kind::Name) {
      // An accepted Name answer shows as a query sent to the new address and the card's IP set; a
      // dropped one sends nothing.
      EXPECT_EQ(h.queries.size() > queriesBefore, c.taken);
      if (c.taken) {
        EXPECT_EQ(card->getIp(), "127.0.0.141");
      }
    } else {
      EXPECT_EQ(card->getHostName() == "host-127.0.0.141", c.taken) << card->getHostName();
      if (!c.taken) {
        EXPECT_EQ(card->getHostName(), hostBefore);
      }
    }
  }
}

}  // namespace
