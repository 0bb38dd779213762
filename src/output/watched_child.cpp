#include "output/watched_child.h"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace {

using Clock = std::chrono::steady_clock;

// Without a pidfd (an older kernel) the leader is looked at this often.
constexpr std::chrono::milliseconds kPollStep{20};

int open_pidfd(pid_t pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // close-on-exec by itself
#else
  (void)pid;
  return -1;
#endif
}

int ms_until(Clock::time_point when) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count() + 1;
  return static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
}

}  // namespace

std::unique_ptr<WatchedChild> WatchedChild::start(const ChildSpec& spec, std::chrono::milliseconds limit,
                                                  OnEnd on_end, int* error) {
  const pid_t pid = spawn_child(spec, error);
  if (pid < 0) return nullptr;
  std::unique_ptr<WatchedChild> child(new WatchedChild(pid, Clock::now() + limit, std::move(on_end)));
  child->thread_ = std::thread([c = child.get()] { c->watch(); });
  return child;
}

WatchedChild::WatchedChild(pid_t pid, Clock::time_point deadline, OnEnd on_end)
    : pid_(pid), deadline_(deadline), on_end_(std::move(on_end)) {}

WatchedChild::~WatchedChild() { close(); }

void WatchedChild::close() {
  {
    std::lock_guard<std::mutex> g(lock_);
    closing_ = true;
    if (!reaped_) signal_child_group(pid_);
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool WatchedChild::over() const {
  std::lock_guard<std::mutex> g(lock_);
  return reaped_;
}

void WatchedChild::kill_group() {
  std::lock_guard<std::mutex> g(lock_);
  // Once reaped, the pid may be another process's: nothing of ours is left to kill then.
  if (!reaped_) signal_child_group(pid_);
}

bool WatchedChild::ended(ChildEnd* end) const {
  std::lock_guard<std::mutex> g(lock_);
  if (ended_ && end) *end = end_;
  return ended_;
}

bool WatchedChild::wait_for_leader(Clock::time_point until) {
  ChildEnd end;
  const int pidfd = open_pidfd(pid_);
  bool killed = false;
  while (!child_ended(pid_, &end)) {
    if (!killed && (closing_ || Clock::now() >= until)) {
      kill_group();
      killed = true;
    }
    // Once killed, the end comes at once; look again soon in case the signal raced the start.
    const int timeout = killed ? 100 : ms_until(until);
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, timeout);
    } else {
      std::this_thread::sleep_for(std::min(std::chrono::milliseconds(timeout), kPollStep));
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  std::lock_guard<std::mutex> g(lock_);
  ended_ = true;
  end_ = end;
  return true;
}

void WatchedChild::watch() {
  wait_for_leader(deadline_);
  if (!closing_) {
    ChildEnd end;
    ended(&end);
    on_end_(end);
  }
  // The leader stays unreaped, so its group keeps its id, until the limit or the close:
  // then whatever it left running there goes with it.
  std::unique_lock<std::mutex> g(lock_);
  wake_.wait_until(g, deadline_, [this] { return closing_.load(); });
  signal_child_group(pid_);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}
