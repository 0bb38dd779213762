#include "logger/log_file.h"

#include "logger/log_ops.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The agent clears its umask, so the mode is given explicitly everywhere.
constexpr mode_t kLogMode = 0644;
constexpr std::size_t kChunk = 64 * 1024;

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

LogFile::LogFile(const std::string& file_name, std::string* refused) : file_name_(file_name) {
  open_file(refused);
  if (fd_ >= 0) {
    const Tail t = find_tail(fd_, kMaxLines);
    line_count_ = t.older ? kMaxLines + 1 : t.lines;
  }
}

LogFile::~LogFile() {
  if (fd_ >= 0) ::close(fd_);
}

void LogFile::open_file(std::string* refused) {
  if (file_name_.empty()) return;
  // Non-blocking only for the open itself: a FIFO put in the log's place must not hang us.
  const int fd = ::open(file_name_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                        kLogMode);
  if (fd < 0) {
    if (errno == ELOOP) *refused = "it is a symbolic link";
    else if (errno == EISDIR || errno == ENXIO) *refused = "it is not a regular file";
    return;
  }
  struct stat st {};
  const char* reason = nullptr;
  if (::fstat(fd, &st) != 0) reason = "it cannot be examined";
  else if (!S_ISREG(st.st_mode)) reason = "it is not a regular file";
  else if (st.st_nlink != 1) reason = "it has another name (a hard link)";
  if (reason) {
    ::close(fd);
    *refused = reason;
    return;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fd_ = fd;
}

void LogFile::append(const std::string& line) {
  if (fd_ >= 0) write_all(fd_, line.data(), line.size());  // a failed write is lost silently
  if (debug_mode.load(std::memory_order_relaxed)) return;
  if (line_count_.fetch_add(1) + 1 <= kMaxLines) return;
  trim();
}

// Keeps the newest kKeptLines lines, however far over the limit the file is, in one pass
// on the open file, so it cannot be redirected through a name; the file is left with mode 0644.
// When the file cannot be read or rewritten it is left as it is.
void LogFile::trim() {
  if (fd_ < 0) {
    line_count_ -= kTrimLines;
    return;
  }
  const Tail t = find_tail(fd_, kKeptLines);
  if (t.older && !cut_front(fd_, t.start, t.size)) return;
  line_count_ = t.lines;
}
