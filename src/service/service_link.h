// The agent's side of its service manager: the readiness, reload and stop notifications,
// the one-line status, and the watchdog pings. The application calls one method at each
// point of its life; this class turns them into notifications (service/notify.h) and into
// the report a detaching start waits for (service/start_report.h).
//
// The watchdog is the only clock this adds: a one-shot timer at half the manager's interval,
// armed only when the unit sets WatchdogSec. It fires from the main loop, so a main thread
// that hangs stops the pings and the manager acts.
#pragma once

#include <wx/event.h>
#include <wx/timer.h>

#include <cstdint>
#include <functional>
#include <string>

namespace service {

struct State {
  int connected = 0;  // remotes
  int total = 0;
  std::string stage;  // "watching", "shutdown delay", ...
};

// "STATUS=2/3 remotes connected; watching"
std::string status_line(const State& state);

class ServiceLink : public wxEvtHandler {
 public:
  enum TimerId { kWatchdogTimer = 11 };
  // Reads the state on the main thread; takes whatever locks it needs (the caller of
  // refresh holds none).
  using StateReader = std::function<State()>;

  // watchdog_usec: the manager's interval (service::watchdog_usec()), 0 for none. Without a
  // manager (service::under_manager()) the status is never read: nobody would see it.
  ServiceLink(StateReader reader, uint64_t watchdog_usec, bool managed = true);
  ~ServiceLink() override;
  ServiceLink(const ServiceLink&) = delete;
  ServiceLink& operator=(const ServiceLink&) = delete;

  // The port is bound and the control socket listens.
  void started();
  // Around a reload of the configuration.
  void reloading();
  void reloaded();
  // The agent leaves its main loop.
  void stopping();
  // Sends the status line when it changed (main thread, no lock held).
  void refresh();
  // From anywhere on the main thread, locks held or not: the status is refreshed once the
  // current event is handled. Several requests before then make one refresh.
  void status_may_have_changed();

  // The interval the pings go out at, in milliseconds; 0 without a watchdog.
  int ping_interval_ms() const { return ping_ms_; }

 private:
  void on_watchdog(wxTimerEvent& event);

  StateReader reader_;
  bool managed_;
  int ping_ms_ = 0;
  bool stopping_ = false;
  bool refresh_pending_ = false;
  std::string last_status_;
  wxTimer watchdog_timer_;
};

// The one link of the running agent, for code that cannot be handed it (the sequence's
// timers). Null before the start and after the stop.
void set_current_link(ServiceLink* link);
// status_may_have_changed() on the current link, if any.
void status_may_have_changed();

}  // namespace service
