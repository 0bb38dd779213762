// The event log file: the active wxLog target of the agent. Every record becomes one line
// "[%Y/%m/%d %H:%M:%S]: " + ("Error: " | "Warning: ") + text, appended to the file; the file
// is kept near 1000 lines by dropping its oldest lines whenever it grows past that (never in
// debug mode). Control characters of a record are written escaped, so one record is always
// one line.
//
// The file is the agent's own: it is opened without following a symbolic link and must be
// a regular file with no other name; anything else is refused with one line to standard
// error and syslog, and the agent then logs nowhere. Counting and trimming work on the open
// descriptor, never on the name.
//
// Every record is also copied to syslog, and in the foreground every line to standard
// error (log_copies.h).
//
// Records logged on other threads are buffered by wxLog and written when the main thread
// calls wxLog::FlushActive() (the main loop does whenever it wakes, and a record logged on
// another thread wakes it), so the file, the line count and the trim are touched by the main
// thread only.
#pragma once

#include <wx/log.h>

#include <cstdint>
#include <string>

class NOXLogger : public wxLog {
 public:
  static constexpr uint32_t kMaxLines = 1000;
  static constexpr uint32_t kTrimLines = 100;
  // Lines a trim keeps: the newest ones, as many as a 1001-line file keeps after losing 100.
  static constexpr uint32_t kKeptLines = kMaxLines + 1 - kTrimLines;

  // Where the refusal of a log path is reported. The default writes the line to standard
  // error and to syslog (LOG_DAEMON); tests install their own.
  using RefusalReport = void (*)(const std::string& line);
  static void set_refusal_report(RefusalReport report);  // nullptr restores the default

  // Opens (creating with mode 0644) `file_name` for appending and counts its lines. A file
  // that cannot be opened loses its lines silently; counting and trimming still run. A path
  // that is a link or not a regular file is refused (reported, nothing written).
  // `previous` becomes the active target again when this logger is destroyed.
  NOXLogger(wxLog* previous, const std::string& file_name);
  ~NOXLogger() override;
  NOXLogger(const NOXLogger&) = delete;
  NOXLogger& operator=(const NOXLogger&) = delete;

  // Lines in the file as far as we know; a file found with more than kMaxLines counts as
  // kMaxLines + 1 (its size above the limit does not matter: the next trim cuts it at once).
  uint32_t line_count() const { return line_count_; }
  bool is_open() const { return fd_ >= 0; }

 protected:
  // Hands every record to its copies (syslog, log_copies.h) before it becomes a line.
  void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;
  void DoLogText(const wxString& msg) override;

 private:
  void open_file();
  void refuse(const char* reason);
  void trim();

  std::string file_name_;
  int fd_ = -1;
  wxLog* previous_;
  uint32_t line_count_ = 0;  // main thread only
};
