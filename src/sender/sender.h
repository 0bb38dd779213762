// One pass of the sender over the device tree: resolve the cards, query each at its
// cadence, count the queries that went unanswered and mark silent cards.
//
// Kept apart from the thread so a pass can be driven step by step with a fake clock.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

#include <deque>
#include <set>
#include <string>

#include "model/tree.h"
#include "sender/watch_table.h"

// Name resolution. Numeric address texts never touch the network; everything else may.
class Resolver {
 public:
  virtual ~Resolver() = default;
  // Forward lookup of host and service for datagram sockets; null on failure.
  // numericOnly: succeed only when host is a numeric address text (no network involved).
  virtual AddrInfoPtr resolve(const std::string& host, const std::string& serv, bool numericOnly);
  // Numeric text of the address; empty on failure.
  virtual std::string numericHost(const addrinfo& ai);
  // Name of the address by reverse lookup (a name is required); empty on failure.
  virtual std::string reverseName(const addrinfo& ai);
};

// What a pass needs from the rest of the agent.
class SenderHost {
 public:
  virtual ~SenderHost() = default;
  virtual std::string alias() = 0;
  virtual int sendTo(const addrinfo* ai, const unsigned char* bytes, std::size_t len) = 0;
  virtual void advise(const wxString& text) = 0;
  virtual wxString remoteInfoText(const Remote& remote) = 0;
  // Replaces a remote's resolved address under the address lock.
  virtual void storeAddress(Remote& remote, AddrInfoPtr address) = 0;
  // At least one remote got a new address during the pass (the receiver's view is stale).
  virtual void addressesChanged() = 0;
  // A card that was heard from went silent (once per silence); for the NotifyCmd hook.
  virtual void cardLost(const Remote& remote) {}
};

class Sender {
 public:
  static constexpr int kQueryPeriod = 14;     // seconds between queries of an answering card
  static constexpr int kRetryPeriod = 5;      // seconds between queries of a silent card
  static constexpr int kMissesToSilent = 3;   // more than this: NotConnected
  static constexpr int kMissesToResolve = 59; // more than this: resolve again

  Sender(SenderHost& host, WatchTable& watch, Resolver& resolver)
      : host_(host), watch_(watch), resolver_(resolver) {}

  // One pass over root. The caller holds tree_mutex. Returns the names found silent.
  // The pass itself never waits on the network: a lookup it wants is left for takeLookup.
  wxArrayString runPass(Cluster& root);

  // The one lookup per pass that may wait on a name server (a host name's resolution or an
  // address's reverse lookup). A name server can take seconds to answer, and the main
  // thread needs tree_mutex for every decision meanwhile, so the pass only names the lookup;
  // the caller runs it with lookUp after releasing tree_mutex and hands the result back
  // to applyLookup under tree_mutex again.
  struct Lookup {
    enum class Kind { None, Name, Reverse };
    Kind kind = Kind::None;
    std::string remote;    // the card's name in the tree
    std::string serv;      // Name: the service the card's address is resolved with
    AddrInfoPtr address;   // Reverse: the card's address when the lookup was asked for
    explicit operator bool() const { return kind != Kind::None; }
  };
  struct LookupResult {
    AddrInfoPtr found;     // Name: the address, null when the name did not resolve
    std::string hostName;  // Reverse: the name, empty when there is none
  };
  // What the last pass left to look up; None when nothing. Caller holds tree_mutex.
  Lookup takeLookup();
  // Runs the lookup. Touches neither the tree nor the schedule: no lock is needed.
  LookupResult lookUp(const Lookup& lookup) const;
  // Takes the result into root unless the card changed meanwhile (left the tree, was
  // resolved or resolved again, its port moved): then the schedule simply tries again.
  // A card that got its address is watched and queried at once. Caller holds tree_mutex.
  void applyLookup(Cluster& root, const Lookup& lookup, const LookupResult& result);

  // Forget the resolution schedule (the tree was replaced).
  void resetSchedule();

  // What the last pass leaves to do. soon: a remote waits for its name to be resolved or is
  // silent (reported every pass), so the next pass follows at the regular pace. Otherwise
  // due is the second at which the next query falls due, or 0 when no remote is queried at
  // all (only a change of the tree gives work again).
  struct NextPass {
    bool soon = false;
    std::time_t due = 0;
  };
  NextPass nextPass() const { return next_; }

 private:
  // Runs step on every remote below cluster in tree order, stopping when bNeedDelete is set.
  void walk(Cluster& cluster, void (Sender::*step)(Remote&));
  // The resolution step of one remote; positions in the walk count here.
  void resolveRemote(Remote& remote);
  // The miss check and, when one is due, the query of one remote.
  void sendRemote(Remote& remote);
  void sendQuery(Remote& remote, const addrinfo& address, std::time_t now);
  // Takes a resolution result as the remote's address unless a connected remote already
  // has it; true when taken.
  bool adoptAddress(Remote& remote, AddrInfoPtr found);
  void queueReverseLookup(const std::string& name);
  // Leaves the oldest waiting reverse lookup, of a card still in the tree, for takeLookup.
  void leaveOneReverseLookup(Cluster& root);
  void endPass();
  // Hands the addresses taken so far to the receiver, once per change.
  void publishAddresses();
  // Folds one queried remote's entry, as the pass leaves it, into next_.
  void planNext(const WatchEntry& entry);

  SenderHost& host_;
  WatchTable& watch_;
  Resolver& resolver_;
  Cluster* root_ = nullptr;
  wxArrayString timeoutList_;
  NextPass next_;
  bool addressesChanged_ = false;
  // One operation that may wait on the network per pass: a host-name resolution or a
  // reverse lookup. A reverse lookup waits for the end of a pass that left the budget
  // unused: it only fills in a display name and must never hold back a resolution (a card
  // without an address is not watched at all).
  bool networkBudgetUsed_ = false;
  Lookup lookup_;  // the pass's lookup, until takeLookup
  std::deque<std::string> reverseLookupPending_;  // oldest first
  std::set<std::string> reverseLookupQueued_;     // the names in reverseLookupPending_

  // Schedule of host-name resolutions, positions counted over the walk of the whole tree
  // (sub-clusters included): at most one name is tried per pass, each at a later position
  // than the one tried before it; a pass that tries none starts the schedule over.
  bool resolvedThisPass_ = false;
  int passNumber_ = 0;
  int lastResolvePass_ = -1;
  int indexInPass_ = 0;
  int lastResolveIndex_ = -1;
};
