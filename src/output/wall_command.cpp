#include "output/wall_command.h"
#include "output/child_spawn.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Removes the temporary file however the broadcast ends.
class TempFile {
 public:
  TempFile() : fd_(::mkostemp(name_, O_CLOEXEC)) {}
  ~TempFile() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(name_);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool ok() const { return fd_ >= 0; }
  const char* name() const { return name_; }
  bool write_all(const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      left -= static_cast<size_t>(n);
    }
    return true;
  }

 private:
  char name_[17] = "noxwallmsgXXXXXX";
  int fd_;
};

}  // namespace

bool run_command_until(const std::string& command, std::chrono::steady_clock::time_point deadline) {
  ChildSpec spec;
  spec.argv = {"/bin/sh", "-c", command};
  spec.env = child_environment({});
  // Its own group, so that the shell and the wall it starts go together, at the deadline
  // and once the shell has ended.
  return run_child_until(spec, deadline).succeeded();
}

void wall_broadcast(const std::string& text, std::chrono::steady_clock::time_point deadline) {
  TempFile file;
  if (!file.ok() || !file.write_all(text)) return;
  const std::string name = file.name();
  // The second form only when the first failed, so a wall taking both forms does not show
  // every message twice. The substitution is quoted: one argument, no word splitting.
  if (!run_command_until("wall " + name, deadline)) run_command_until("wall \"$(cat " + name + ")\"", deadline);
}
