// What the NotifyCmd hook and the shutdown script learn about an event: its name and the
// card, cluster and events behind it, handed over as NOX_* environment variables.
#pragma once

#include <string>
#include <vector>

struct NotifyEvent {
  // NOX_EVENT: one of the names below.
  std::string event;
  std::string remote;   // NOX_REMOTE: the card's name, or empty
  std::string cluster;  // NOX_CLUSTER: the card's cluster, or empty for a stand-alone card
  std::string events;   // NOX_EVENTS: names of the events behind it, comma-separated
  long seconds_left = -1;  // NOX_SECONDS_LEFT: the countdown, or empty when -1
  bool test = false;       // NOX_TEST=1: part of a shutdown rehearsal

  static constexpr const char* kCardLost = "card-lost";
  static constexpr const char* kCardBack = "card-back";
  static constexpr const char* kWarning = "warning";
  static constexpr const char* kShutting = "shutting";
  static constexpr const char* kRestored = "restored";
  static constexpr const char* kSequenceStarted = "sequence-started";
  static constexpr const char* kCancelled = "cancelled";
  static constexpr const char* kScript = "script";
  static constexpr const char* kProtectiveAction = "protective-action";
};

// "NAME=value" entries for the event, in a fixed order; NOX_TEST only in a rehearsal.
std::vector<std::string> notify_environment(const NotifyEvent& event);

// Where events for the hook go. Implementations never block the caller.
class NotifySink {
 public:
  virtual ~NotifySink() = default;
  virtual void notify(const NotifyEvent& event) = 0;
};

class NullNotifySink : public NotifySink {
 public:
  void notify(const NotifyEvent&) override {}
};
