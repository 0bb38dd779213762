// The one thread that runs the wall commands, so that a slow or hanging broadcast never
// holds the main thread or the device tree's lock. Messages go out in the order posted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class WallWorker {
 public:
  using Deadline = std::chrono::steady_clock::time_point;
  // Broadcasts one message; gives up (killing what it started) at the deadline.
  using Runner = std::function<void(const std::string& text, Deadline deadline)>;

  static constexpr std::size_t kQueueLimit = 16;  // event messages waiting, at most
  static constexpr std::chrono::seconds kCommandLimit{5};
  static constexpr std::chrono::seconds kStopLimit{3};  // to send what is left at stop

  explicit WallWorker(Runner runner);
  ~WallWorker();  // stops
  WallWorker(const WallWorker&) = delete;
  WallWorker& operator=(const WallWorker&) = delete;

  void start();
  // Sends what is still queued within kStopLimit (what is left then is dropped), then ends
  // the thread. Safe to call twice.
  void stop();

  // Queues a message. An event message finds no room when kQueueLimit of them wait (false:
  // dropped); a message that must go out (an announcement of the shutdown sequence) is
  // always queued. Before start, or after stop, nothing is queued (false).
  bool post(std::string text, bool must);

  // Messages queued and not yet handed to the runner.
  std::size_t pending() const;

 private:
  struct Item {
    std::string text;
    bool must;
  };
  void loop();

  Runner runner_;
  mutable std::mutex lock_;  // guards everything below
  std::condition_variable wake_;
  std::deque<Item> queue_;
  std::size_t optional_ = 0;  // queued items that are not `must`
  bool running_ = false;
  bool stopping_ = false;
  Deadline stop_deadline_{};
  std::thread thread_;
};
