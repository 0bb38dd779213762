#include "logger/log_copies.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "helper/clock.h"
#include "helper/line_lane.h"
#include "logger/escape.h"
#include "logger/log_ops.h"

namespace log_copies {

const char* const kTraceKey = "nox.trace";

namespace {

std::atomic<SyslogWriter> g_writer{nullptr};
std::atomic<bool> g_syslog_on{true};
std::atomic<bool> g_stderr_copy{false};
std::string g_last_error;  // main thread only

// The writers, from start_writers to stop_writers; set and cleared on the main thread
// while nothing else logs, read by whoever logs.
std::mutex g_lanes_lock;
std::shared_ptr<LineLane> g_syslog_lane;
std::shared_ptr<LineLane> g_stderr_lane;

std::shared_ptr<LineLane> lane(const std::shared_ptr<LineLane>& which) {
  std::lock_guard<std::mutex> g(g_lanes_lock);
  return which;
}

void write_syslog(int priority, const std::string& text) {
  static const bool opened = [] {
    // No LOG_NDELAY: the socket is opened with the first line, so a syslog daemon that
    // starts after the agent still gets its lines.
    openlog("noxguard", LOG_PID, LOG_DAEMON);
    return true;
  }();
  (void)opened;
  syslog(LOG_DAEMON | priority, "%s", text.c_str());
}

// Straight to the descriptor, without stdio's lock: a writer left blocked at the stop must
// hold nothing the exit needs.
void write_stderr(const std::string& line) {
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed or broken standard error loses the line
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void to_syslog(int priority, const std::string& text) {
  if (auto l = lane(g_syslog_lane)) {
    l->post(LaneLine{text, priority});
    return;
  }
  if (SyslogWriter writer = g_writer.load()) writer(priority, text);
}

void to_stderr(const std::string& line) {
  if (auto l = lane(g_stderr_lane)) {
    l->post(LaneLine{line});
    return;
  }
  write_stderr(line);
}

// systemd sets JOURNAL_STREAM to "DEVICE:INODE" of the stream it connected.
bool stderr_is_journal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (!stream) return false;
  struct stat st {};
  if (::fstat(STDERR_FILENO, &st) != 0) return false;
  unsigned long long dev = 0, ino = 0;
  if (std::sscanf(stream, "%llu:%llu", &dev, &ino) != 2) return false;
  return dev == static_cast<unsigned long long>(st.st_dev) && ino == static_cast<unsigned long long>(st.st_ino);
}

std::string drop_text(unsigned long lost, const char* where) {
  return "Dropped " + with_thousands(lost) + " lines for " + where + ": it did not take them in time";
}

}  // namespace

void set_syslog_writer(SyslogWriter writer) { g_writer.store(writer); }
SyslogWriter system_syslog_writer() { return write_syslog; }
void set_syslog_enabled(bool on) { g_syslog_on.store(on); }
bool syslog_enabled() { return g_syslog_on.load(); }

int syslog_priority(wxLogLevel level, bool trace) {
  if (trace) return LOG_DEBUG;
  if (level == wxLOG_FatalError) return LOG_CRIT;
  if (level == wxLOG_Error) return LOG_ERR;
  if (level == wxLOG_Warning) return LOG_WARNING;
  if (level >= wxLOG_Debug) return LOG_DEBUG;
  return LOG_INFO;
}

void set_stderr_copy(bool on) { g_stderr_copy.store(on); }

void start_writers() {
  // The syslog writer is looked up for every line, so switching it off takes effect at once.
  auto syslog_lane = std::make_shared<LineLane>(
      "nox-syslog",
      [](const LaneLine& line) {
        if (SyslogWriter writer = g_writer.load()) writer(line.priority, line.text);
      },
      [](unsigned long lost) { return LaneLine{drop_text(lost, "syslog"), LOG_WARNING}; });
  auto stderr_lane = std::make_shared<LineLane>(
      "nox-stderr", [](const LaneLine& line) { write_stderr(line.text); },
      [](unsigned long lost) { return LaneLine{stamped(drop_text(lost, "standard error"))}; });
  syslog_lane->start();
  stderr_lane->start();
  std::lock_guard<std::mutex> g(g_lanes_lock);
  g_syslog_lane = std::move(syslog_lane);
  g_stderr_lane = std::move(stderr_lane);
}

void stop_writers(std::chrono::milliseconds limit) {
  std::shared_ptr<LineLane> syslog_lane, stderr_lane;
  {
    std::lock_guard<std::mutex> g(g_lanes_lock);
    syslog_lane.swap(g_syslog_lane);
    stderr_lane.swap(g_stderr_lane);
  }
  // Both get the same time, side by side: one stuck reader does not cut the other's.
  const auto end = std::chrono::steady_clock::now() + limit;
  if (syslog_lane) syslog_lane->drain(limit);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  if (stderr_lane) stderr_lane->drain(std::max(left, std::chrono::milliseconds(0)));
  if (syslog_lane) syslog_lane->stop(std::chrono::milliseconds(0));
  if (stderr_lane) stderr_lane->stop(std::chrono::milliseconds(0));
}

bool flush_writers(std::chrono::milliseconds limit) {
  bool done = true;
  for (const auto& l : {lane(g_syslog_lane), lane(g_stderr_lane)})
    if (l && !l->drain(limit)) done = false;
  return done;
}

unsigned long syslog_dropped() {
  auto l = lane(g_syslog_lane);
  return l ? l->dropped() : 0;
}

unsigned long stderr_dropped() {
  auto l = lane(g_stderr_lane);
  return l ? l->dropped() : 0;
}

const std::string& last_error() { return g_last_error; }

void copy_record(wxLogLevel level, const wxString& text, const wxLogRecordInfo& info) {
  if (level <= wxLOG_Error) g_last_error = to_narrow(escape_controls(text));
  if (!g_writer.load() || !g_syslog_on.load()) return;
  wxUIntPtr trace = 0;
  info.GetNumValue(kTraceKey, &trace);
  to_syslog(syslog_priority(level, trace != 0), to_narrow(escape_controls(text)));
}

void copy_line(const std::string& line) {
  if (!g_stderr_copy.load()) return;
  static const bool journal = stderr_is_journal();
  if (journal && g_syslog_on.load() && g_writer.load()) return;
  to_stderr(line);
}

void report_problem(const std::string& line) {
  to_stderr(line + "\n");
  to_syslog(LOG_ERR, line);
}

std::string stamped(const std::string& text) {
  const std::time_t now = clock_now();
  std::tm tm {};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "[%Y/%m/%d %H:%M:%S]: ", &tm);
  return stamp + text + "\n";
}

}  // namespace log_copies
