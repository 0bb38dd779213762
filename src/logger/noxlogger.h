// The event log: the active wxLog target of the agent. Every record becomes one line
// "[%Y/%m/%d %H:%M:%S]: " + ("Error: " | "Warning: ") + text, written to the file
// (log_file.h), which is kept near 1000 lines (never trimmed in debug mode). Control
// characters of a record are written escaped, so one record is always one line.
//
// Lines are made on the main thread (wxLog hands records of other threads to it when it
// flushes) and written by a thread of their own, the log writer ("nox-log"), through a
// bounded queue (helper/line_lane.h): a disk that stalls never holds up the main thread or
// a lock it holds. Lines that do not fit while the writer is behind are counted, and one
// line says how many once it has caught up. The file, its count and its trim belong to
// the writer's thread.
//
// Every record is also copied to syslog, and in the foreground every line to standard
// error (log_copies.h), each through a writer of its own.
//
// A path that is a link or not a regular file of its own is refused with one line to
// standard error and syslog, and the agent then logs nowhere.
#pragma once

#include <wx/log.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "helper/line_lane.h"
#include "logger/log_file.h"

class NOXLogger : public wxLog {
 public:
  static constexpr uint32_t kMaxLines = LogFile::kMaxLines;
  static constexpr uint32_t kTrimLines = LogFile::kTrimLines;
  static constexpr uint32_t kKeptLines = LogFile::kKeptLines;
  // Lines the writer may be behind by before lines are dropped.
  static constexpr LineLane::Limits kQueueLimits{4096, 1024 * 1024};

  // Where the refusal of a log path is reported. The default writes the line to standard
  // error and to syslog (LOG_DAEMON), through their writers; tests install their own.
  using RefusalReport = void (*)(const std::string& line);
  static void set_refusal_report(RefusalReport report);  // nullptr restores the default

  // Opens (creating with mode 0644) `file_name` for appending, counts its lines and starts
  // the writer. `previous` becomes the active target again when this logger is destroyed.
  NOXLogger(wxLog* previous, const std::string& file_name);
  // Writes what is still queued, within LineLane::kStopLimit.
  ~NOXLogger() override;
  NOXLogger(const NOXLogger&) = delete;
  NOXLogger& operator=(const NOXLogger&) = delete;

  // Waits until the writer has written every line made so far, at most `limit`.
  bool flush_file(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Lines in the file, once what is queued is written.
  uint32_t line_count();
  bool is_open() const { return file_->is_open(); }
  // Lines the writer could not take in time, since the start.
  unsigned long dropped() const { return lane_.dropped(); }

 protected:
  // Hands every record to its copies (syslog, log_copies.h) before it becomes a line.
  void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;
  void DoLogText(const wxString& msg) override;

 private:
  std::shared_ptr<LogFile> file_;  // shared with the writer, which may outlive a stuck stop
  wxLog* previous_;
  LineLane lane_;
};
