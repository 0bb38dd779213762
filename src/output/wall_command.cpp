#include "output/wall_command.h"
#include "output/child_spawn.h"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Removes the temporary file however the broadcast ends.
class TempFile {
 public:
  TempFile() : fd_(::mkstemp(name_)) {}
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
  posix_spawnattr_t attr;
  // Its own group, so that the shell and the wall it starts can be killed together.
  if (!init_child_spawn_attr(attr)) return false;
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, "/bin/sh", nullptr, &attr, const_cast<char* const*>(argv), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;

  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void wall_broadcast(const std::string& text, std::chrono::steady_clock::time_point deadline) {
  TempFile file;
  if (!file.ok() || !file.write_all(text)) return;
  const std::string name = file.name();
  // The second form only when the first failed, so a wall taking both forms does not show
  // every message twice. The substitution is quoted: one argument, no word splitting.
  if (!run_command_until("wall " + name, deadline)) run_command_until("wall \"$(cat " + name + ")\"", deadline);
}
