// Pushes waiting for one client of the control channel. A user interface takes one read
// as one message, so pushes leave at least kSpacing apart; what waits meanwhile is the
// latest state, not a history:
//  - status bodies ("remote_info:", "remote_msg:") are kept one per remote: a newer body
//    for the same remote replaces the unsent one where it stands;
//    A body equal to the last one this client was sent for that remote is not queued
//    (a card that answers a query without news changes nothing the client shows), and it
//    withdraws an unsent body of that remote: the client already shows that state;
//  - the "timeout:" list is kept once, the newest replacing the unsent one;
//  - shutdown-sequence bodies ("shut_seq:") are kept in order; only a countdown replaces
//    the unsent countdown right before it, if that is of the same stage (so never across
//    a stage boundary or into another sequence).
// Its size is therefore bounded by the number of remotes plus a few, and nothing is ever
// dropped for room.
//
// Which body goes next: while both kinds wait, sequence and status bodies take turns; a
// sequence body that changes the stage (entered, left, script, action) goes at the next
// slot, and so does everything queued ahead of it in the sequence.
//
// No lock of its own: the owning connection guards it.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>

namespace ipc {

class PushQueue {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kSpacing{1000};

  explicit PushQueue(std::chrono::milliseconds spacing = kSpacing) : spacing_(spacing) {}

  void add(std::string body);

  bool empty() const { return status_.empty() && sequence_.empty(); }
  std::size_t size() const { return status_.size() + sequence_.size(); }
  std::size_t sequence_size() const { return sequence_.size(); }

  // Time left before the next push may be written; zero when it may go now.
  Clock::duration wait(Clock::time_point now) const;
  bool due(Clock::time_point now) const { return !empty() && wait(now) == Clock::duration::zero(); }

  // Takes the next body out for writing (rules above); the queue must not be empty.
  std::string take();
  // A push went on the wire at `now`: the next one waits a full spacing.
  void sent(Clock::time_point now) { last_sent_ = now; }
  // The host is about to go down: sequence bodies go first from now until none is left.
  void sequence_first() { sequence_first_ = !sequence_.empty(); }
  // Forgets every queued body (pushes switched off, peer gone). The spacing stays.
  void clear();
  // Forgets what was sent: the next body of every remote is queued even if unchanged
  // (the client asked for the full state again).
  void forget_sent() { sent_by_remote_.clear(); }

  // The remote a status body is about, or empty for any other body.
  static std::string remote_of(const std::string& body);

 private:
  struct Status {
    std::string key;  // "r" + remote name, "t" for the timeout list, empty: never replaced
    std::string body;
  };
  struct Sequence {
    std::string body;
    bool stage_change;
  };
  std::string take_status();
  std::string take_sequence();

  std::list<Status> status_;  // in the order first queued
  std::unordered_map<std::string, std::list<Status>::iterator> status_by_key_;
  std::unordered_map<std::string, std::string> sent_by_remote_;  // key "r…": last body taken
  std::deque<Sequence> sequence_;
  std::size_t stage_changes_ = 0;  // entries of sequence_ with stage_change set
  int last_stage_ = -1;            // stage of the last sequence body added
  bool last_was_sequence_ = false;
  bool sequence_first_ = false;
  std::chrono::milliseconds spacing_;
  std::optional<Clock::time_point> last_sent_;
};

}  // namespace ipc
