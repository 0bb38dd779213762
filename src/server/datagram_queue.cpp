/*
 * Holds received payloads per remote under one lock, with a cap per remote and a cap in total (a
 * cap of 0 is raised to 1). take_all empties it and returns the payloads in arrival order across
 * all remotes.
 */
#include "server/remote_payload.h"

#include <algorithm>
#include <utility>

DatagramQueue::DatagramQueue(std::size_t per_remote, std::size_t total)
    : per_remote_(per_remote ? per_remote : 1), total_limit_(total ? total : 1) {}

DatagramQueue::Push DatagramQueue::push(RemotePayload&& payload,
                                        const std::function<void(const RemotePayload&)>& under_lock) {
  std::lock_guard<std::mutex> hold(lock_);
  if (under_lock) under_lock(payload);
  // operator[] creates an empty deque for a new remote; the refusal path below removes it again so
  // no empty slot stays.
  std::deque<Entry>& mine = by_remote_[payload.remote.get()];
  Push result = Push::Queued;
  // A remote at its own cap replaces its oldest entry even when the total is at its cap, since the
  // total does not grow.
  if (mine.size() >= per_remote_) {
    mine.pop_front();
    --total_;
    result = Push::QueuedOverOldest;
  } else if (total_ >= total_limit_) {
    if (mine.empty()) by_remote_.erase(payload.remote.get());
    return Push::Refused;
  }
  mine.push_back(Entry{next_seq_++, std::move(payload)});
  ++total_;
  return result;
}

std::vector<RemotePayload> DatagramQueue::take_all() {
  std::vector<Entry> entries;
  {
    std::lock_guard<std::mutex> hold(lock_);
    entries.reserve(total_);
    for (auto& slot : by_remote_)
      for (auto& e : slot.second) entries.push_back(std::move(e));
    by_remote_.clear();
    total_ = 0;
  }
  // next_seq_ numbers payloads across remotes, so this sort restores arrival order; it runs after
  // the lock is released, so pushes are not held up meanwhile.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.seq < b.seq; });
  std::vector<RemotePayload> out;
  out.reserve(entries.size());
  for (auto& e : entries) out.push_back(std::move(e.payload));
  return out;
}

void DatagramQueue::clear() {
  std::lock_guard<std::mutex> hold(lock_);
  by_remote_.clear();
  total_ = 0;
}

std::size_t DatagramQueue::size() const {
  std::lock_guard<std::mutex> hold(lock_);
  return total_;
}
