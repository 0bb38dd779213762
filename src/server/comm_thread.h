// The receiver thread: runs reception cycles on the endpoint until it is told to stop.
#pragma once

#include "helper/loop_thread.h"

class NOXServer;

// The loop sleeps in the endpoint's poll until a datagram arrives or the endpoint is woken
// (stop, reception switched on or off); it has no period.
class CommThread : public LoopThread {
 public:
  // The pause after a failed wait and, without a wake-up descriptor, after an idle cycle
  // (it then bounds how long a stop or a switch of reception goes unnoticed).
  static constexpr int kIdlePauseMs = 500;

  explicit CommThread(NOXServer* server);
  ~CommThread() override;

 protected:
  bool begin() override;
  bool step() override;
  void wake_step() override;

 private:
  NOXServer* server_;
  bool blocking_ = false;  // the endpoint has a wake-up descriptor; receiver thread only
};
