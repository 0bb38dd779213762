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
  void note(DropReason reason);
  // Main thread, every tick. The report line when anything was dropped since the last one
  // and the last one is at least a minute old; otherwise empty.
  wxString take_report(std::time_t now);

 private:
  static constexpr std::size_t kReasons = 5;
  std::array<std::atomic<uint64_t>, kReasons> counts_{};
  bool reported_ = false;         // main thread only
  std::time_t last_report_ = 0;   // main thread only
};
