#include "logger/log_copies.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "logger/escape.h"
#include "logger/log_ops.h"

namespace log_copies {

const char* const kTraceKey = "nox.trace";

namespace {

std::atomic<SyslogWriter> g_writer{nullptr};
std::atomic<bool> g_syslog_on{true};
std::atomic<bool> g_stderr_copy{false};
std::string g_last_error;  // main thread only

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

const std::string& last_error() { return g_last_error; }

void copy_record(wxLogLevel level, const wxString& text, const wxLogRecordInfo& info) {
  if (level <= wxLOG_Error) g_last_error = to_narrow(escape_controls(text));
  SyslogWriter writer = g_writer.load();
  if (!writer || !g_syslog_on.load()) return;
  wxUIntPtr trace = 0;
  info.GetNumValue(kTraceKey, &trace);
  writer(syslog_priority(level, trace != 0), to_narrow(escape_controls(text)));
}

void copy_line(const std::string& line) {
  if (!g_stderr_copy.load()) return;
  static const bool journal = stderr_is_journal();
  if (journal && g_syslog_on.load() && g_writer.load()) return;
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace log_copies
