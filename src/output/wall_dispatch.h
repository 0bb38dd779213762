// Where the agent's messages to logged-in users go while it runs: event messages are rate
// limited (WallRate) and queued to the wall thread (WallWorker); the announcements of the
// shutdown sequence are never held back and keep their order with the rest. Composed on the
// main thread, broadcast on the worker: the main thread never waits for wall.
#pragma once

#include <ctime>
#include <string>

#include "output/wall_rate.h"
#include "output/wall_worker.h"

class WallDispatch {
 public:
  explicit WallDispatch(WallWorker::Runner runner);

  void start() { worker_.start(); }
  void stop() { worker_.stop(); }

  // Main thread. `now` comes from the clock seam.
  void post_event(std::string text, std::time_t now);
  void post_announcement(std::string text);
  // While messages are held back, now and then: once a window is over, one log line and one summary message
  // tell how many event messages were held back in it.
  void tick(std::time_t now);
  // Held-back messages wait to be told.
  bool pending() const { return refused_ != 0 || rate_.pending(); }

  WallWorker& worker() { return worker_; }

 private:
  WallRate rate_;         // main thread only
  unsigned refused_ = 0;  // event messages the full queue refused, told with the next summary
  WallWorker worker_;
};

// The summary message: header, then the count.
std::string compose_held_back(unsigned count);
