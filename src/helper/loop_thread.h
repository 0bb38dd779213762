// The one shape of the agent's worker threads (receiver, sender, control channel): a
// joinable thread that runs steps until it is asked to stop. Each step sleeps where its
// work comes from (a poll on its sockets, or pause()); stop() sets the request first and
// then wakes the step wherever it sleeps, so a sleep without a time-out still ends, and
// returns once the loop has ended.
#pragma once

#include <wx/thread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

class LoopThread : public wxThread {
 public:
  enum class Start { Running, CreateFailed, RunFailed };
  static constexpr int kForever = -1;

  // name: shown by ps and top (15 characters at most).
  explicit LoopThread(const char* name);
  ~LoopThread() override;
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  // Creates and runs the thread. The callers log their own lines for the two failures.
  Start start();
  // Asks the loop to end, wakes it and waits for it. Safe before start and when called twice.
  void stop();
  // Ends a pause() early without stopping; any thread.
  void poke();

 protected:
  // Once, on the thread, before the first step; false ends the loop at once.
  virtual bool begin() { return true; }
  // One turn of the loop; false ends it.
  virtual bool step() = 0;
  // Wakes a step that sleeps outside pause() (in a poll on a wake-up descriptor). Called by
  // stop() after the request is visible.
  virtual void wake_step() {}

  // Sleeps up to ms (kForever: without limit) or until poked or stopped; true when the loop
  // must end.
  bool pause(int ms);
  bool stop_requested() const { return stop_.load(); }

 private:
  ExitCode Entry() override;

  const char* name_;
  bool started_ = false;           // owner's thread only
  std::atomic<bool> stop_{false};  // set once by stop(), before any wake-up
  std::mutex lock_;                // guards poked_
  std::condition_variable wake_;
  bool poked_ = false;
};
