// One received notification on its way from the receiver thread to the main thread, and the
// queue that carries it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "model/tree.h"

struct RemotePayload {
  static constexpr std::size_t kDataSize = 200;

  // Shared so that a queued datagram keeps its remote alive even after the remote left the
  // tree; the main thread then finds it missing by name and drops the payload.
  RemotePtr remote;
  // The datagram without its two mark bytes, zero-filled after the end.
  unsigned char data[kDataSize] = {};
  // Bytes of the datagram after its first two.
  uint32_t len = 0;
};

// Filled by the receiver thread, emptied once a second by the main thread. Bounded, so that
// no flood can grow it or put protection behind a backlog: each remote keeps at most its
// newest `per_remote` datagrams (a notification carries the card's whole state, so the
// newest one matters most), and the whole queue holds at most `total`.
class DatagramQueue {
 public:
  static constexpr std::size_t kPerRemote = 8;
  static constexpr std::size_t kTotal = 4096;  // room for a fleet of a thousand cards

  enum class Push {
    Queued,
    QueuedOverOldest,  // queued; the oldest datagram of the same remote was dropped for it
    Refused,           // the whole queue is full: this datagram was dropped
  };

  explicit DatagramQueue(std::size_t per_remote = kPerRemote, std::size_t total = kTotal);

  // Appends the payload and, still under the queue's lock, runs under_lock on it (the
  // reply bookkeeping of the sender must see the answer in the same step as the queue),
  // whether or not the queue had room for it.
  Push push(RemotePayload&& payload, const std::function<void(const RemotePayload&)>& under_lock = {});
  // Everything queued so far, in arrival order; the queue is left empty.
  std::vector<RemotePayload> take_all();
  void clear();
  std::size_t size() const;

 private:
  struct Entry {
    uint64_t seq;
    RemotePayload payload;
  };

  const std::size_t per_remote_;
  const std::size_t total_limit_;
  mutable std::mutex lock_;  // guards everything below
  std::unordered_map<const Remote*, std::deque<Entry>> by_remote_;
  std::size_t total_ = 0;
  uint64_t next_seq_ = 0;
};
