#include "helper/wake_fd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

WakeFd::WakeFd() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeFd::~WakeFd() {
  if (fd_ >= 0) ::close(fd_);
}

void WakeFd::signal() {
  if (fd_ < 0) return;
  const uint64_t one = 1;
  // A full counter (never reached in practice) already means "wake up": nothing is lost.
  [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

bool WakeFd::drain() {
  if (fd_ < 0) return false;
  uint64_t count = 0;
  return ::read(fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count) && count > 0;
}
