// Tells the service manager how the agent is doing, in systemd's notification protocol
// ("READY=1", "RELOADING=1", "STOPPING=1", "STATUS=...", "WATCHDOG=1"). Built with libsystemd
// the messages go through sd_notify, which sends nothing unless the manager set
// NOTIFY_SOCKET; built without it (FreeBSD, or libsystemd missing) nothing is ever sent.
//
// Nothing is sent until the agent installs the real sink (main does), so tests and tools
// that link this code never reach a manager by accident.
//
// A manager that stops reading its socket must not hold up the main loop: once the agent
// starts the writer (start_writer, main does), messages go to a thread of their own
// ("nox-notify") through a bounded queue, a newer STATUS= or WATCHDOG=1 taking the place of
// one still waiting. Without the writer (tests) they are sent at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace service {

using NotifySink = void (*)(const std::string& state);

// nullptr: notifications are dropped (the default).
void set_notify_sink(NotifySink sink);
// sd_notify where the build has it; a sink that drops everything otherwise.
NotifySink system_notify_sink();
void notify(const std::string& state);
// The writer thread; once the process has detached. stop_writer gives it `limit` for
// what is queued, then leaves it behind if it is still blocked.
void start_writer();
void stop_writer(std::chrono::milliseconds limit);

// Whether this build can talk to systemd at all.
bool have_systemd();
// Whether a service manager listens: the build has libsystemd and NOTIFY_SOCKET is set.
bool under_manager();

// The interval the manager expects watchdog pings in (WatchdogSec=), in microseconds; 0
// when it expects none or the build has no libsystemd. Read once by the caller.
uint64_t watchdog_usec();

// "RELOADING=1" with the monotonic time the reload began, as the manager expects it.
std::string reloading_state();

}  // namespace service
