#include "daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "service/start_report.h"

std::string program_name(const char* argv0) {
  if (!argv0) return std::string();
  const char* slash = std::strrchr(argv0, '/');
  return slash ? slash + 1 : argv0;
}

namespace {

// A descriptor above 2, so that it survives the reopening of 0 to 2 on the null device.
int above_stdio(int fd) {
  if (fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

void close_all_but(int keep, rlim_t limit) {
  const unsigned last = static_cast<unsigned>(limit - 1);
  const unsigned kept = static_cast<unsigned>(keep);
#ifdef __linux__
  // One system call per range instead of up to the hard limit of close() calls.
  if (close_range(0, kept - 1, 0) == 0 && (kept >= last || close_range(kept + 1, last, 0) == 0)) return;
#endif
  for (rlim_t fd = 0; fd < limit; ++fd)
    if (static_cast<int>(fd) != keep) close(static_cast<int>(fd));
}

void fork_or_die(const char* prog) {
  const pid_t pid = fork();
  if (pid < 0) {
    std::fprintf(stderr, "%s: can't fork", prog);
    std::exit(1);
  }
  if (pid > 0) std::exit(0);
}

}  // namespace

void daemonize(const char* prog) {
  umask(0);
  struct rlimit rl {};
  if (getrlimit(RLIMIT_NOFILE, &rl) < 0) {
    std::fprintf(stderr, "%s: can't get file limit", prog);
    std::exit(1);
  }
  // The starting process waits on this pipe until the detached agent says whether it runs.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0 || (report[0] = above_stdio(report[0])) < 0 ||
      (report[1] = above_stdio(report[1])) < 0) {
    std::fprintf(stderr, "%s: can't create a pipe", prog);
    std::exit(1);
  }
  const pid_t pid = fork();
  if (pid < 0) {
    std::fprintf(stderr, "%s: can't fork", prog);
    std::exit(1);
  }
  if (pid > 0) {
    close(report[1]);
    // The intermediate child leaves at once; reaping it here means that once this process
    // returns, the detached agent is the only process of this start.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    std::exit(service::wait_for_start(report[0], prog, service::kStartWaitSeconds));
  }
  close(report[0]);
  setsid();

  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  if (sigaction(SIGHUP, &sa, nullptr) < 0) {
    std::fprintf(stderr, "%s, can't ignore SIGHUP", prog);
    std::exit(1);
  }
  fork_or_die(prog);

  rlim_t limit = rl.rlim_max == RLIM_INFINITY ? 1024 : rl.rlim_max;
  if (limit <= static_cast<rlim_t>(report[1])) limit = static_cast<rlim_t>(report[1]) + 1;
  close_all_but(report[1], limit);

  const int fd0 = open("/dev/null", O_RDWR);
  const int fd1 = dup(0);
  const int fd2 = dup(0);
  if (fd0 != 0 || fd1 != 1 || fd2 != 2) std::exit(1);
  service::set_start_pipe(report[1]);
}

int lock_pid_file(const char* path) {
  const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    service::report_start_failed(std::string("cannot open ") + path + ": " + std::strerror(errno));
    std::exit(1);
  }
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  if (fcntl(fd, F_SETLK, &fl) < 0) {
    if (errno == EACCES || errno == EAGAIN) {
      close(fd);
      return 1;
    }
    service::report_start_failed(std::string("cannot lock ") + path + ": " + std::strerror(errno));
    std::exit(1);
  }
  const std::string pid = std::to_string(getpid());
  if (ftruncate(fd, 0) < 0 || write(fd, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) {
    service::report_start_failed(std::string("cannot write ") + path + ": " + std::strerror(errno));
    std::exit(1);
  }
  // The descriptor stays open for the life of the process: closing it would drop the lock.
  return 0;
}
