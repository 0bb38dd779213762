// Copies of the event-log records outside the file: every record also goes to syslog (ident
// "noxguard", facility daemon, priority from the record's level) while the Syslog setting is
// on, and in the foreground every finished line also goes to standard error.
//
// Either reader may stop reading (a hung syslog daemon, a pipe nobody reads). Once the agent
// starts the writers (start_writers, main does), each copy goes through a writer thread of
// its own with a bounded queue (helper/line_lane.h): nothing that logs ever waits for them;
// lines a reader did not take in time are dropped and counted, and once it reads again one
// line tells it how many. Without the writers (tests, tools) copies are written at once.
//
// Nothing goes to syslog until the agent installs the real writer (main does), so tests and
// tools that log never reach the host's syslog.
#pragma once

#include <wx/log.h>

#include <chrono>
#include <string>

namespace log_copies {

// The key a trace line (log_debug) carries in its record, so its copy is sent at debug priority.
extern const char* const kTraceKey;

using SyslogWriter = void (*)(int priority, const std::string& text);
// nullptr: no syslog copies (the default).
void set_syslog_writer(SyslogWriter writer);
// syslog(3) with openlog("noxguard", LOG_PID, LOG_DAEMON) done once.
SyslogWriter system_syslog_writer();
// The Syslog setting; on until told otherwise.
void set_syslog_enabled(bool on);
bool syslog_enabled();

// err, warning, info; debug for trace lines.
int syslog_priority(wxLogLevel level, bool trace);

// Foreground: finished lines to standard error as well. When standard error is the
// journal (systemd's JOURNAL_STREAM names it) and syslog copies are on, the journal already
// has every record with its priority, so standard error is left out then.
void set_stderr_copy(bool on);

// The writer threads for syslog ("nox-syslog") and standard error ("nox-stderr"); once the
// process has detached, before anything is logged. stop_writers gives them `limit` to write
// what is left, then leaves a writer that is still blocked behind.
void start_writers();
void stop_writers(std::chrono::milliseconds limit);
// Waits until both writers have written what they were given, at most `limit` each.
bool flush_writers(std::chrono::milliseconds limit);
// Lines dropped so far: for syslog, for standard error.
unsigned long syslog_dropped();
unsigned long stderr_dropped();

// The newest error-level record of this process (main thread), e.g. why the start failed.
const std::string& last_error();

// Called by the logger for every record, then for every finished line (main thread).
void copy_record(wxLogLevel level, const wxString& text, const wxLogRecordInfo& info);
void copy_line(const std::string& line);

// A problem with the log itself: to standard error and to syslog at err, whatever the
// settings (through the writers when they run).
void report_problem(const std::string& line);

// "[%Y/%m/%d %H:%M:%S]: " + text + "\n", stamped now in local time, as the file's lines are.
std::string stamped(const std::string& text);

}  // namespace log_copies
