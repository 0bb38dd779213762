// The event log file itself: appending finished lines, counting them and keeping the file
// near 1000 lines. Used by the log writer's thread only, once opened (noxlogger.h).
//
// The file is the agent's own: it is opened without following a symbolic link and must be
// a regular file with no other name; anything else is refused and nothing is written.
// Counting and trimming work on the open descriptor, never on the name.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class LogFile {
 public:
  static constexpr uint32_t kMaxLines = 1000;
  static constexpr uint32_t kTrimLines = 100;
  // Lines a trim keeps: the newest ones, as many as a 1001-line file keeps after losing 100.
  static constexpr uint32_t kKeptLines = kMaxLines + 1 - kTrimLines;

  // Opens (creating with mode 0644) `file_name` for appending and counts its lines. On a
  // refusal `refused` says why (the file is then not open); a file that merely cannot be
  // opened loses its lines silently, and counting and trimming still run.
  LogFile(const std::string& file_name, std::string* refused);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Appends one finished line (with its line feed) and trims when the count is over the
  // limit (never in debug mode, when nothing is counted either).
  void append(const std::string& line);

  bool is_open() const { return fd_ >= 0; }
  // Lines in the file as far as we know; a file found with more than kMaxLines counts as
  // kMaxLines + 1 (its size above the limit does not matter: the next trim cuts it at once).
  uint32_t line_count() const { return line_count_.load(); }

 private:
  void open_file(std::string* refused);
  void trim();

  std::string file_name_;
  int fd_ = -1;
  std::atomic<uint32_t> line_count_{0};  // written by the writer's thread only
};
