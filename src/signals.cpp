#include "signals.h"

#include <signal.h>
#include <wx/app.h>

#include <atomic>

namespace {

std::atomic<bool> terminate_requested{false};
std::atomic<bool> reload_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "flags are set from a signal handler");

// An interrupt or quit from a terminal or a supervisor is a request to stop like any other:
// the default action would kill the agent without its exit steps (socket file left behind,
// no exit line).
const int kStopSignals[] = {SIGTERM, SIGINT, SIGQUIT};

// Set once, on the main thread, before the framework's handlers are installed.
void (*main_thread_handler)() = nullptr;

void raise_flag(int sig) {
  if (sig == SIGHUP)
    reload_requested.store(true);
  else
    terminate_requested.store(true);
}

// Runs on the main thread, called by the framework's event loop.
void on_framework_signal(int sig) {
  raise_flag(sig);
  if (main_thread_handler) main_thread_handler();
}

bool install(int sig) {
  struct sigaction sa {};
  sa.sa_handler = raise_flag;
  sigemptyset(&sa.sa_mask);
  for (int other : kStopSignals) sigaddset(&sa.sa_mask, other);
  sigaddset(&sa.sa_mask, SIGHUP);
  sigdelset(&sa.sa_mask, sig);
  sa.sa_flags = 0;
  return sigaction(sig, &sa, nullptr) == 0;
}

}  // namespace

bool install_signal_handlers() {
  for (int sig : kStopSignals)
    if (!install(sig)) return false;
  return install(SIGHUP);
}

bool route_signals_to_main_loop(wxAppConsole& app, void (*on_main_thread)()) {
  main_thread_handler = on_main_thread;
  for (int sig : kStopSignals)
    if (!app.SetSignalHandler(sig, on_framework_signal)) return false;
  return app.SetSignalHandler(SIGHUP, on_framework_signal);
}

bool take_terminate_request() { return terminate_requested.exchange(false); }
bool take_reload_request() { return reload_requested.exchange(false); }
