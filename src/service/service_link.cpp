/*
 * Turns the agent's life events into notifications. started sends the start report, a first
 * status, READY=1 and, with a watchdog, a first ping; the one-shot timer is rearmed in its own
 * handler until stopping. Refreshes are coalesced: status_may_have_changed schedules one deferred
 * refresh, and refresh sends only a line that differs from the last one sent.
 */
#include "service/service_link.h"

#include <algorithm>

#include "service/notify.h"
#include "service/start_report.h"

namespace service {

namespace {
ServiceLink* g_current = nullptr;  // main thread only
}

std::string status_line(const State& state) {
  return "STATUS=" + std::to_string(state.connected) + "/" + std::to_string(state.total) + " remotes connected; " +
         state.stage;
}

ServiceLink::ServiceLink(StateReader reader, uint64_t watchdog_usec, bool managed)
    : reader_(std::move(reader)), managed_(managed), watchdog_timer_(this, kWatchdogTimer) {
  // Twice per interval, as the manager advises; never below 1 ms.
  if (watchdog_usec > 0) ping_ms_ = static_cast<int>(std::max<uint64_t>(watchdog_usec / 2000, 1));
  Bind(wxEVT_TIMER, &ServiceLink::on_watchdog, this, kWatchdogTimer);
}

ServiceLink::~ServiceLink() {
  watchdog_timer_.Stop();
  if (g_current == this) g_current = nullptr;
}

void ServiceLink::started() {
  report_started();
  refresh();
  notify("READY=1");
  if (ping_ms_ > 0) {
    notify("WATCHDOG=1");
    watchdog_timer_.StartOnce(ping_ms_);
  }
}

void ServiceLink::reloading() { notify(reloading_state()); }

void ServiceLink::reloaded() {
  refresh();
  notify("READY=1");
}

void ServiceLink::stopping() {
  if (stopping_) return;
  stopping_ = true;
  watchdog_timer_.Stop();
  notify("STOPPING=1");
}

void ServiceLink::refresh() {
  // Cleared first, so a request made while the reader runs schedules a new refresh.
  refresh_pending_ = false;
  if (!reader_ || !managed_) return;
  const std::string line = status_line(reader_());
  if (line == last_status_) return;
  last_status_ = line;
  notify(line);
}

void ServiceLink::status_may_have_changed() {
  if (refresh_pending_ || stopping_ || !managed_) return;
  refresh_pending_ = true;
  CallAfter([this] { refresh(); });
}

void ServiceLink::on_watchdog(wxTimerEvent&) {
  if (stopping_) return;
  notify("WATCHDOG=1");
  watchdog_timer_.StartOnce(ping_ms_);
}

void set_current_link(ServiceLink* link) { g_current = link; }

void status_may_have_changed() {
  if (g_current) g_current->status_may_have_changed();
}

}  // namespace service
