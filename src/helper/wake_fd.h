// A descriptor that a thread blocked in poll() can be woken through: any thread calls
// signal(), the sleeper sees the descriptor readable and calls drain(). Signals that arrive
// before the sleeper drains are merged into one wake-up.
#pragma once

class WakeFd {
 public:
  WakeFd();
  ~WakeFd();
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;

  // False when the system gave no descriptor; fd() is then -1 and the owner must not wait
  // on it without a time-out.
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Any thread; async-signal-safe.
  void signal();
  // The sleeper, after poll() reported the descriptor readable. True when a signal was
  // pending.
  bool drain();

 private:
  int fd_ = -1;
};
