/*
 * Turns each wxLog record into one line and posts it to a writer thread through a bounded lane;
 * every record and line is also copied to syslog and standard error. The constructor opens the
 * file first and reports a refusal through a hook that can be replaced, then sets the time stamp
 * and starts the lane. The destructor flushes records still pending into this target before
 * restoring the previous one, and only then stops the lane.
 */
#include "logger/noxlogger.h"

#include "helper/clock.h"
#include "logger/escape.h"
#include "logger/log_copies.h"
#include "logger/log_ops.h"

#include <atomic>
#include <ctime>

namespace {

std::atomic<NOXLogger::RefusalReport> g_refusal_report{nullptr};

// A line with a character the locale cannot represent keeps everything else: each such
// character becomes '?', so the record (time stamp included) is not lost.
std::string narrow_line(const wxString& line) {
  std::string out = to_narrow(line);
  // An empty result from non-empty input means the whole conversion failed, so it is redone one
  // character at a time. For example, 'a', an unencodable character and 'b' give "a?b".
  if (!out.empty() || line.empty()) return out;
  for (wxString::const_iterator it = line.begin(); it != line.end(); ++it) {
    std::string one = to_narrow(wxString(*it));
    out += one.empty() ? std::string("?") : one;
  }
  return out;
}

std::shared_ptr<LogFile> open_log(const std::string& file_name) {
  std::string refused;
  auto file = std::make_shared<LogFile>(file_name, &refused);
  if (!refused.empty()) {
    const std::string line =
        "Noxguard: the event log " + file_name + " is refused (" + refused + "); nothing will be logged";
    // A hook that is not set falls back to the default report, so a refusal is never silent.
    NOXLogger::RefusalReport report = g_refusal_report.load();
    (report ? report : log_copies::report_problem)(line);
  }
  return file;
}

}  // namespace

void NOXLogger::set_refusal_report(RefusalReport report) { g_refusal_report.store(report); }

NOXLogger::NOXLogger(wxLog* previous, const std::string& file_name)
    : file_(open_log(file_name)),
      previous_(previous),
      lane_(
          "nox-log", [file = file_](const LaneLine& line) { file->append(line.text); },
          [](unsigned long lost) {
            // When the lane has dropped lines, it asks for this line, which gives the number
            // dropped with thousands separators. The line is stamped like any other and written
            // once the writer has caught up.
            return LaneLine{log_copies::stamped("Dropped " + with_thousands(lost) +
                                                " lines for the event log file: it did not take them in time")};
          },
          kQueueLimits) {
  wxLog::SetTimestamp("[%Y/%m/%d %H:%M:%S]");
  lane_.start();
}

NOXLogger::~NOXLogger() {
  if (wxLog::GetActiveTarget() == this) {
    // Records still buffered from other threads belong in this file, not in the target
    // that comes back.
    wxLog::FlushActive();
    wxLog::SetActiveTarget(previous_);
  }
  lane_.stop();
}

bool NOXLogger::flush_file(std::chrono::milliseconds limit) { return lane_.drain(limit); }

uint32_t NOXLogger::line_count() {
  flush_file();
  return file_->line_count();
}

void NOXLogger::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) {
  log_copies::copy_record(level, msg, info);
  wxLog::DoLogRecord(level, msg, info);
}

void NOXLogger::DoLogText(const wxString& msg) {
  std::string line = narrow_line(escape_controls(msg));
  line += '\n';
  lane_.post(LaneLine{line});
  log_copies::copy_line(line);
}
