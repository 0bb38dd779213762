// Counts the received datagrams the agent drops before they reach the device tree, and
// turns the counts into one event-log line at most once a minute: a flood is never silent,
// and never floods the log either.
#pragma once

#include <wx/string.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>

enum class DropReason {
  RemoteQueueFull,  // the oldest datagram of a card gave way to its newest
  QueueFull,        // the whole queue was full
  TooShort,         // body shorter than 96 bytes
  OutOfRange,       // event flags or power source outside the format's ranges
  UnknownSender,    // from an address and port that is no card's
};

class DropTally {
 public:
  static constexpr std::time_t kReportSeconds = 60;

  // Any thread.
  // True for the first drop since the last report: the main thread has something to tell.
  bool note(DropReason reason);
  // Main thread, while counts wait. The report line when anything was dropped since the last one
  // and the last one is at least a minute old; otherwise empty.
  wxString take_report(std::time_t now);
  // Something was dropped and not told yet.
  bool pending() const;

 private:
  static constexpr std::size_t kReasons = 5;
  std::array<std::atomic<uint64_t>, kReasons> counts_{};
  std::atomic<bool> unreported_{false};  // counts were noted since the last report
  bool reported_ = false;         // main thread only
  std::time_t last_report_ = 0;   // main thread only
};
