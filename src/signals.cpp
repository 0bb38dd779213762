#include "signals.h"

#include <signal.h>

#include <atomic>

namespace {

std::atomic<bool> terminate_requested{false};
std::atomic<bool> reload_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "flags are set from a signal handler");

void on_stop_signal(int) { terminate_requested.store(true); }
void on_sighup(int) { reload_requested.store(true); }

// An interrupt or quit from a terminal or a supervisor is a request to stop like any other:
// the default action would kill the agent without its exit steps (socket file left behind,
// no exit line).
const int kStopSignals[] = {SIGTERM, SIGINT, SIGQUIT};

bool install(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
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
    if (!install(sig, on_stop_signal)) return false;
  return install(SIGHUP, on_sighup);
}

bool take_terminate_request() { return terminate_requested.exchange(false); }
bool take_reload_request() { return reload_requested.exchange(false); }
