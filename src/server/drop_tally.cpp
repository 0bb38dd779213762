/*
 * Counts drops per reason with relaxed atomics, and on the main thread turns the counts into one
 * rate-limited log line.
 */
#include "server/drop_tally.h"

void DropTally::note(DropReason reason) {
  counts_[static_cast<std::size_t>(reason)].fetch_add(1, std::memory_order_relaxed);
}

wxString DropTally::take_report(std::time_t now) {
  // Empty while the last report is under 60 s old: after a report at t=100, a call at t=130
  // returns nothing and keeps the counts, and one at t=160 reports them; a clock that went back
  // allows a report at once.
  if (reported_ && now - last_report_ < kReportSeconds && now >= last_report_) return wxString();
  uint64_t n[kReasons];
  uint64_t total = 0;
  for (std::size_t i = 0; i < kReasons; ++i) {
    n[i] = counts_[i].exchange(0, std::memory_order_relaxed);
    total += n[i];
  }
  if (total == 0) return wxString();
  reported_ = true;
  last_report_ = now;
  return wxString::Format(
      "Dropped %llu received datagrams: %llu over a card's queue limit, %llu over the total queue limit, "
      "%llu shorter than 96 bytes, %llu out of range, %llu from unknown senders",
      static_cast<unsigned long long>(total), static_cast<unsigned long long>(n[0]),
      static_cast<unsigned long long>(n[1]), static_cast<unsigned long long>(n[2]),
      static_cast<unsigned long long>(n[3]), static_cast<unsigned long long>(n[4]));
}
