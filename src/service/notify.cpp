/*
 * Routes every notification through one function. Once a writer is started, lines are posted to
 * its queue, keyed so that a newer status or ping takes the place of one still waiting. Otherwise
 * they go straight to the installed sink, or nowhere when none is set. The sink is an atomic
 * function pointer. The writer is a shared pointer swapped under a mutex, so stop_writer can take
 * it away while notify still holds its own copy.
 */
#include "service/notify.h"

#include <time.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "helper/line_lane.h"

#ifdef NOX_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace service {

namespace {

std::atomic<NotifySink> g_sink{nullptr};
std::mutex g_writer_lock;
std::shared_ptr<LineLane> g_writer;  // from start_writer to stop_writer

void send(const std::string& state) {
  if (NotifySink sink = g_sink.load()) sink(state);
}

// Only the newest status line and one watchdog ping need to wait for a slow manager.
std::string key_of(const std::string& state) {
  // rfind at position 0 is a prefix test: "STATUS=3/3 remotes connected; watching" gets the key
  // "STATUS=", and any other line, such as READY=1, gets an empty key.
  for (const char* prefix : {"STATUS=", "WATCHDOG=1"})
    if (state.rfind(prefix, 0) == 0) return prefix;
  return std::string();
}

#ifdef NOX_HAVE_SYSTEMD
void send_to_systemd(const std::string& state) { sd_notify(0, state.c_str()); }
#else
void send_to_systemd(const std::string&) {}
#endif

}  // namespace

void set_notify_sink(NotifySink sink) { g_sink.store(sink); }

NotifySink system_notify_sink() { return send_to_systemd; }

void notify(const std::string& state) {
  std::shared_ptr<LineLane> writer;
  {
    std::lock_guard<std::mutex> g(g_writer_lock);
    // Only the copy is taken under the lock, and the post runs outside it; the copy keeps the
    // writer alive if stop_writer swaps it out meanwhile.
    writer = g_writer;
  }
  if (writer)
    writer->post(LaneLine{state, 0, key_of(state)});
  else
    send(state);
}

void start_writer() {
  auto writer = std::make_shared<LineLane>(
      "nox-notify", [](const LaneLine& line) { send(line.text); }, nullptr, LineLane::Limits{64, 64 * 1024});
  writer->start();
  std::lock_guard<std::mutex> g(g_writer_lock);
  g_writer = std::move(writer);
}

void stop_writer(std::chrono::milliseconds limit) {
  std::shared_ptr<LineLane> writer;
  {
    std::lock_guard<std::mutex> g(g_writer_lock);
    writer.swap(g_writer);
  }
  if (writer) writer->stop(limit);
}

bool have_systemd() {
#ifdef NOX_HAVE_SYSTEMD
  return true;
#else
  return false;
#endif
}

bool under_manager() { return have_systemd() && std::getenv("NOTIFY_SOCKET") != nullptr; }

uint64_t watchdog_usec() {
#ifdef NOX_HAVE_SYSTEMD
  uint64_t usec = 0;
  // Leaves WATCHDOG_USEC set: a later reading (after a re-exec) must see it too.
  if (sd_watchdog_enabled(0, &usec) > 0) return usec;
#endif
  return 0;
}

std::string reloading_state() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Microseconds on the monotonic clock: 5 s and 250000 ns give 5000250.
  const uint64_t usec = static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
  return "RELOADING=1\nMONOTONIC_USEC=" + std::to_string(usec);
}

}  // namespace service
