// The receiver thread: runs reception cycles on the endpoint until it is told to stop.
#pragma once

#include <wx/thread.h>

#include <condition_variable>
#include <mutex>

class NOXServer;

// Joinable: the owner calls Run(), and at exit stop(), which returns once the loop has ended;
// then it deletes the object. The loop sleeps in the endpoint's poll until a datagram
// arrives or the endpoint is woken (stop, reception switched on or off); it has no period.
class CommThread : public wxThread {
 public:
  // The pause after a failed wait and, without a wake-up descriptor, after an idle cycle
  // (it then bounds how long a stop or a switch of reception goes unnoticed).
  static constexpr int kIdlePauseMs = 500;

  explicit CommThread(NOXServer* server);

  // Asks the loop to end, wakes it and waits for it. Call once, after Run().
  void stop();

 protected:
  ExitCode Entry() override;

 private:
  bool stopRequested();

  NOXServer* server_;
  std::mutex lock_;  // guards stop_
  std::condition_variable wake_;
  bool stop_ = false;
};
