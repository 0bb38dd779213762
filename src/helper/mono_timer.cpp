#include "helper/mono_timer.h"

#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>
#include <wx/timer.h>

#include <cerrno>
#include <cstdint>
#include <unistd.h>

#ifdef __linux__
#include <sys/timerfd.h>
#endif

// Reads the expirations when the descriptor is readable, then calls the owner.
class MonoTimer::Source : public wxEventLoopSourceHandler {
 public:
  Source(MonoTimer& owner, int fd) : owner_(owner), fd_(fd) {
    watch_ = wxEventLoopBase::AddSourceForFD(fd, this, wxEVENT_SOURCE_INPUT);
  }
  ~Source() override { delete watch_; }
  bool watching() const { return watch_ != nullptr; }

  void OnReadWaiting() override {
    uint64_t expirations = 0;
    // Nothing to read: the timer was stopped or re-armed after the descriptor became
    // readable, and that cancelled this expiry.
    if (read(fd_, &expirations, sizeof expirations) != static_cast<ssize_t>(sizeof expirations)) return;
    owner_.fire();
  }
  void OnWriteWaiting() override {}
  void OnExceptionWaiting() override {}

 private:
  MonoTimer& owner_;
  int fd_;
  wxEventLoopSource* watch_ = nullptr;
};

class MonoTimer::Fallback : public wxTimer {
 public:
  explicit Fallback(MonoTimer& owner) : owner_(owner) {}
  void Notify() override { owner_.fire(); }

 private:
  MonoTimer& owner_;
};

MonoTimer::MonoTimer(Handler handler) : handler_(std::move(handler)) {}

MonoTimer::~MonoTimer() {
  source_.reset();  // unwatched before the descriptor goes
  if (fd_ >= 0) close(fd_);
}

void MonoTimer::start(std::chrono::milliseconds period) {
  repeating_ = true;
  arm(period, period);
}

void MonoTimer::start_once(std::chrono::milliseconds delay) {
  repeating_ = false;
  arm(delay, std::chrono::milliseconds(0));
}

void MonoTimer::arm(std::chrono::milliseconds first, std::chrono::milliseconds period) {
  // A zero expiry would disarm a timerfd: the shortest wait is 1 ms.
  if (first.count() < 1) first = std::chrono::milliseconds(1);
  running_ = true;
#ifdef __linux__
  if (!fallback_ && fd_ < 0) {
    fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd_ >= 0) {
      source_.reset(new Source(*this, fd_));
      if (!source_->watching()) {
        source_.reset();
        close(fd_);
        fd_ = -1;
      }
    }
  }
  if (fd_ >= 0) {
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(first.count() / 1000);
    spec.it_value.tv_nsec = static_cast<long>(first.count() % 1000) * 1000000L;
    spec.it_interval.tv_sec = static_cast<time_t>(period.count() / 1000);
    spec.it_interval.tv_nsec = static_cast<long>(period.count() % 1000) * 1000000L;
    if (timerfd_settime(fd_, 0, &spec, nullptr) == 0) return;
  }
#endif
  if (!fallback_) fallback_.reset(new Fallback(*this));
  fallback_->Start(static_cast<int>(first.count()), period.count() > 0 ? wxTIMER_CONTINUOUS : wxTIMER_ONE_SHOT);
}

void MonoTimer::stop() {
  running_ = false;
#ifdef __linux__
  if (fd_ >= 0) {
    const itimerspec off{};
    timerfd_settime(fd_, 0, &off, nullptr);
  }
#endif
  if (fallback_) fallback_->Stop();
}

void MonoTimer::fire() {
  if (!running_) return;
  if (!repeating_) running_ = false;  // before the handler, which may start it again
  // A copy: the handler may start this timer again, or replace the handler's owner state.
  const Handler handler = handler_;
  if (handler) handler();
}
