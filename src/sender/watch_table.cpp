/*
 * Keeps each card's WatchEntry by name under one mutex: takeQuery decides when a query is due and
 * counts it as a miss until noteReply zeroes the count. get, noteReply and takeQuery create a
 * default entry for an unseen name.
 */
#include "sender/watch_table.h"

WatchEntry WatchTable::get(const std::string& name) {
  std::lock_guard<std::mutex> g(lock_);
  return entries_[name];
}

void WatchTable::put(const std::string& name, const WatchEntry& entry) {
  std::lock_guard<std::mutex> g(lock_);
  entries_[name] = entry;
}

bool WatchTable::contains(const std::string& name) const {
  std::lock_guard<std::mutex> g(lock_);
  return entries_.count(name) != 0;
}

bool WatchTable::add(const std::string& name) {
  std::lock_guard<std::mutex> g(lock_);
  return entries_.emplace(name, WatchEntry{}).second;
}

void WatchTable::erase(const std::string& name) {
  std::lock_guard<std::mutex> g(lock_);
  entries_.erase(name);
}

void WatchTable::clear() {
  std::lock_guard<std::mutex> g(lock_);
  entries_.clear();
}

std::size_t WatchTable::size() const {
  std::lock_guard<std::mutex> g(lock_);
  return entries_.size();
}

void WatchTable::noteReply(const std::string& name, std::time_t now, int rand_value) {
  std::lock_guard<std::mutex> g(lock_);
  WatchEntry& e = entries_[name];
  // For a non-negative rand_value the time shifts by -2 to +1 seconds, e.g. 7 % 4 - 2 = +1,
  // spreading out the next regular query.
  if (e.missCount > 3) e.lastQueryTime = now + (rand_value % 4) - 2;
  e.missCount = 0;
}

bool WatchTable::takeQuery(const std::string& name, std::time_t now, int retryPeriod, int queryPeriod) {
  std::lock_guard<std::mutex> g(lock_);
  WatchEntry& e = entries_[name];
  // A zero time means never queried, so the first query is always taken. E.g. last query at 100,
  // one miss, retry period 5: due from 105.
  if (e.lastQueryTime != 0) {
    const bool retry_due = e.missCount > 0 && now >= e.lastQueryTime + retryPeriod;
    const bool regular_due = now >= e.lastQueryTime + queryPeriod;
    if (!retry_due && !regular_due) return false;
  }
  e.lastQueryTime = now;
  e.missCount += 1;
  return true;
}
