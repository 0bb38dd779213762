#include "logger/noxlogger.h"

#include "logger/escape.h"
#include "logger/log_copies.h"
#include "logger/log_ops.h"

#include <wx/strconv.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace {

// The agent clears its umask, so the mode is given explicitly everywhere.
constexpr mode_t kLogMode = 0644;
constexpr std::size_t kChunk = 64 * 1024;

void report_to_stderr_and_syslog(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  syslog(LOG_DAEMON | LOG_ERR, "%s", line.c_str());
}

std::atomic<NOXLogger::RefusalReport> g_refusal_report{nullptr};

bool write_all(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool pwrite_all(int fd, const char* data, size_t len, off_t at) {
  while (len > 0) {
    ssize_t n = ::pwrite(fd, data, len, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    at += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// A line with a character the locale cannot represent keeps everything else: each such
// character becomes '?', so the record (time stamp included) is not lost.
std::string narrow_line(const wxString& line) {
  std::string out = to_narrow(line);
  if (!out.empty() || line.empty()) return out;
  for (wxString::const_iterator it = line.begin(); it != line.end(); ++it) {
    std::string one = to_narrow(wxString(*it));
    out += one.empty() ? std::string("?") : one;
  }
  return out;
}

// The newest `keep` lines of the open file, found by reading backwards from its end, so the
// cost follows what is kept and not the size of the file. A last line without its line feed
// counts as a line.
struct Tail {
  off_t start = 0;     // where those lines begin
  off_t size = 0;      // of the whole file
  uint32_t lines = 0;  // how many there are (fewer when the file is shorter)
  bool older = false;  // older lines come before them
};

Tail find_tail(int fd, uint32_t keep) {
  Tail t;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0 || keep == 0) return t;
  t.size = st.st_size;
  std::vector<char> buf(kChunk);
  off_t end = t.size;
  char last = 0;
  if (::pread(fd, &last, 1, end - 1) != 1) return t;
  if (last == '\n') --end;  // the final line feed ends the last line, it starts none
  t.lines = 1;
  while (end > 0) {
    const off_t from = end > static_cast<off_t>(kChunk) ? end - static_cast<off_t>(kChunk) : 0;
    const ssize_t n = ::pread(fd, buf.data(), static_cast<size_t>(end - from), from);
    if (n <= 0) return Tail{};
    for (ssize_t i = n - 1; i >= 0; --i) {
      if (buf[static_cast<size_t>(i)] != '\n') continue;
      if (t.lines == keep) {
        t.start = from + i + 1;
        t.older = true;
        return t;
      }
      ++t.lines;
    }
    end = from;
  }
  return t;
}

// Moves the bytes from `from` to the end of the file to its beginning and cuts the rest, in
// one forward pass over the open descriptor (writing never overtakes reading).
bool cut_front(int fd, off_t from, off_t size) {
  const int flags = ::fcntl(fd, F_GETFL);
  // On Linux pwrite ignores its offset on a descriptor opened for appending.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_APPEND) != 0) return false;
  std::vector<char> buf(kChunk);
  bool ok = true;
  off_t to = 0;
  for (off_t at = from; ok && at < size;) {
    const ssize_t n = ::pread(fd, buf.data(), kChunk, at);
    if (n <= 0) break;
    ok = pwrite_all(fd, buf.data(), static_cast<size_t>(n), to);
    at += n;
    to += n;
  }
  if (ok) ok = ::ftruncate(fd, to) == 0;
  ::fcntl(fd, F_SETFL, flags);
  // A trimmed log is readable by all and writable by the agent alone, whatever it was.
  if (ok) ::fchmod(fd, kLogMode);
  return ok;
}

}  // namespace

void NOXLogger::set_refusal_report(RefusalReport report) { g_refusal_report.store(report); }

NOXLogger::NOXLogger(wxLog* previous, const std::string& file_name)
    : file_name_(file_name), previous_(previous) {
  open_file();
  wxLog::SetTimestamp("[%Y/%m/%d %H:%M:%S]");
  if (fd_ >= 0) {
    const Tail t = find_tail(fd_, kMaxLines);
    line_count_ = t.older ? kMaxLines + 1 : t.lines;
  }
}

NOXLogger::~NOXLogger() {
  if (wxLog::GetActiveTarget() == this) {
    // Records still buffered from other threads belong in this file, not in the target
    // that comes back.
    wxLog::FlushActive();
    wxLog::SetActiveTarget(previous_);
  }
  if (fd_ >= 0) ::close(fd_);
}

void NOXLogger::refuse(const char* reason) {
  const std::string line = "Noxguard: the event log " + file_name_ + " is refused (" + reason +
                           "); nothing will be logged";
  RefusalReport report = g_refusal_report.load();
  (report ? report : report_to_stderr_and_syslog)(line);
}

void NOXLogger::open_file() {
  if (file_name_.empty()) return;
  // Non-blocking only for the open itself: a FIFO put in the log's place must not hang us.
  const int fd = ::open(file_name_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                        kLogMode);
  if (fd < 0) {
    if (errno == ELOOP) refuse("it is a symbolic link");
    else if (errno == EISDIR || errno == ENXIO) refuse("it is not a regular file");
    return;
  }
  struct stat st {};
  const char* reason = nullptr;
  if (::fstat(fd, &st) != 0) reason = "it cannot be examined";
  else if (!S_ISREG(st.st_mode)) reason = "it is not a regular file";
  else if (st.st_nlink != 1) reason = "it has another name (a hard link)";
  if (reason) {
    ::close(fd);
    refuse(reason);
    return;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fd_ = fd;
}

void NOXLogger::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) {
  log_copies::copy_record(level, msg, info);
  wxLog::DoLogRecord(level, msg, info);
}

void NOXLogger::DoLogText(const wxString& msg) {
  std::string line = narrow_line(escape_controls(msg));
  line += '\n';
  if (fd_ >= 0) write_all(fd_, line.data(), line.size());  // a failed write is lost silently
  log_copies::copy_line(line);
  if (debug_mode.load(std::memory_order_relaxed)) return;
  if (++line_count_ <= kMaxLines) return;
  trim();
}

// Keeps the newest kKeptLines lines, however far over the limit the file is, in one pass
// on the open file, so it cannot be redirected through a name; the file is left with mode 0644.
// When the file cannot be read or rewritten it is left as it is.
void NOXLogger::trim() {
  if (fd_ < 0) {
    line_count_ -= kTrimLines;
    return;
  }
  const Tail t = find_tail(fd_, kKeptLines);
  if (t.older && !cut_front(fd_, t.start, t.size)) return;
  line_count_ = t.lines;
}
