#include "output/child_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace {

// Variables that speak for the agent's own process: a child that inherited them could
// notify the service manager as the agent, or take the journal's stream for its own.
const char* const kAgentOnly[] = {"NOTIFY_SOCKET", "WATCHDOG_PID",   "WATCHDOG_USEC", "LISTEN_PID",
                                  "LISTEN_FDS",    "LISTEN_FDNAMES", "JOURNAL_STREAM"};

bool kept_for_child(const std::string& entry) {
  const std::string name = entry.substr(0, entry.find('='));
  if (name.compare(0, 4, "NOX_") == 0) return false;
  for (const char* n : kAgentOnly)
    if (name == n) return false;
  return true;
}

bool executable_file(const std::string& path, int* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *error = errno;
    return false;
  }
  if (!S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0) {
    *error = EACCES;
    return false;
  }
  return true;
}

// The path to execute: the name itself, or the first executable file of that name on PATH.
std::string find_program(const std::string& name, bool search, int* error) {
  if (!search || name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  const std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  int first_error = ENOENT;
  for (std::size_t from = 0;;) {
    const std::size_t colon = dirs.find(':', from);
    const std::string dir = dirs.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    int why = 0;
    if (executable_file(candidate, &why)) return candidate;
    if (why == EACCES) first_error = EACCES;  // found, but not runnable: say so rather than "not found"
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  *error = first_error;
  return std::string();
}

std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

// A descriptor above 2, close-on-exec: dup2 onto 0 to 2 must not close it first.
int above_stdio(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

// In the child, before exec: closes every descriptor from `from` on except `keep`.
// Only async-signal-safe calls.
void close_from(int from, int keep, rlim_t limit) {
#ifdef __linux__
  bool done = keep < from ? ::close_range(static_cast<unsigned>(from), ~0U, 0) == 0
                          : (keep == from || ::close_range(static_cast<unsigned>(from), static_cast<unsigned>(keep - 1), 0) == 0) &&
                                ::close_range(static_cast<unsigned>(keep + 1), ~0U, 0) == 0;
  if (done) return;
#endif
  for (rlim_t fd = static_cast<rlim_t>(from); fd < limit; ++fd)
    if (static_cast<int>(fd) != keep) ::close(static_cast<int>(fd));
}

[[noreturn]] void child_fails(int report_fd, int error) {
  [[maybe_unused]] ssize_t n = ::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

ChildEnd end_of(const siginfo_t& info) {
  ChildEnd end;
  if (info.si_code == CLD_EXITED) {
    end.exited = true;
    end.code = info.si_status;
  } else {
    end.signal = info.si_status;
  }
  return end;
}

}  // namespace

std::vector<std::string> child_environment(const std::vector<std::string>& added) {
  std::vector<std::string> env;
  for (char** p = environ; p && *p; ++p)
    if (kept_for_child(*p)) env.emplace_back(*p);
  // An entry added here replaces one of the same name that is still in the list.
  for (const auto& a : added) {
    const std::string prefix = a.substr(0, a.find('=') + 1);
    for (auto it = env.begin(); it != env.end();)
      it = it->compare(0, prefix.size(), prefix) == 0 ? env.erase(it) : it + 1;
    env.push_back(a);
  }
  return env;
}

pid_t spawn_child(const ChildSpec& spec, int* error) {
  int ignored = 0;
  if (!error) error = &ignored;
  *error = 0;
  if (spec.argv.empty() || spec.argv[0].empty()) {
    *error = ENOENT;
    return -1;
  }
  const std::string program = find_program(spec.argv[0], spec.search_path, error);
  if (program.empty()) return -1;

  // Everything the child needs is made now: after the fork it may not allocate or lock.
  const std::vector<char*> argv = pointers(spec.argv);
  const std::vector<char*> envp = pointers(spec.env);
  const int null_fd = above_stdio(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null_fd < 0) {
    *error = errno;
    return -1;
  }
  int out_fd = spec.output_fd >= 0 ? spec.output_fd : null_fd;
  int report[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0 || (report[0] = above_stdio(report[0])) < 0 ||
      (report[1] = above_stdio(report[1])) < 0) {
    *error = errno;
    for (int fd : report)
      if (fd >= 0) ::close(fd);
    ::close(null_fd);
    return -1;
  }
  struct rlimit rl {};
  const rlim_t fd_limit = ::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY ? rl.rlim_cur : 65536;

  // No handler of the agent's may run in the child: every signal waits until the child has
  // put back the default handling.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig == SIGKILL || sig == SIGSTOP) continue;
      struct sigaction sa {};
      sa.sa_handler = SIG_DFL;
      ::sigaction(sig, &sa, nullptr);  // fails harmlessly for numbers the C library reserves
    }
    ::setpgid(0, 0);
    ::umask(022);
    if (::dup2(null_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(out_fd, 2) < 0) child_fails(report[1], errno);
    close_from(3, report[1], fd_limit);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    child_fails(report[1], errno);
  }
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(report[1]);
  ::close(null_fd);
  if (pid < 0) {
    ::close(report[0]);
    *error = fork_error;
    return -1;
  }
  // Also here, so that the group exists before we might signal it (fails harmlessly once
  // the child has executed its program).
  ::setpgid(pid, pid);
  int child_error = 0;
  ssize_t n;
  do n = ::read(report[0], &child_error, sizeof child_error);
  while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_error)) {
    reap_child(pid, false);
    *error = child_error;
    return -1;
  }
  return pid;
}

bool child_ended(pid_t leader, ChildEnd* end, bool wait) {
  for (;;) {
    siginfo_t info {};
    const int r = ::waitid(P_PID, static_cast<id_t>(leader), &info, WEXITED | WNOWAIT | (wait ? 0 : WNOHANG));
    if (r < 0 && errno == EINTR) continue;
    // Not ours any more (reaped elsewhere): it has ended, how is unknown.
    if (r < 0) return errno == ECHILD;
    if (info.si_pid != leader) return false;
    if (end) *end = end_of(info);
    return true;
  }
}

void signal_child_group(pid_t leader, int signal) {
  if (leader > 0) ::kill(-leader, signal);
}

void reap_child(pid_t leader, bool kill_group) {
  if (leader <= 0) return;
  if (kill_group) signal_child_group(leader, SIGKILL);
  while (::waitpid(leader, nullptr, 0) < 0 && errno == EINTR) {
  }
}

ChildRun run_child_until(const ChildSpec& spec, std::chrono::steady_clock::time_point deadline,
                         bool kill_leftovers) {
  ChildRun run;
  const pid_t pid = spawn_child(spec, &run.error);
  if (pid < 0) return run;
  run.started = true;
  while (!child_ended(pid, &run.end)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      run.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (run.timed_out) {
    signal_child_group(pid, SIGKILL);
    ChildEnd killed;
    child_ended(pid, &killed, true);
    run.end = killed;
  }
  reap_child(pid, kill_leftovers);
  return run;
}
