/*
 * One thread takes the posted texts in order and hands each to the runner with a deadline, while
 * post() and stop() share the queue and flags under lock_. At stop the thread keeps sending until
 * the queue is empty or kStopLimit has passed, and each command gets whichever deadline comes
 * first.
 */
#include "output/wall_worker.h"

#include <algorithm>
#include <utility>

// Namespace-scope definitions of the static constants, needed before C++17 wherever they are
// odr-used.
constexpr std::size_t WallWorker::kQueueLimit;
constexpr std::chrono::seconds WallWorker::kCommandLimit;
constexpr std::chrono::seconds WallWorker::kStopLimit;

WallWorker::WallWorker(Runner runner) : runner_(std::move(runner)) {}

WallWorker::~WallWorker() { stop(); }

void WallWorker::start() {
  std::lock_guard<std::mutex> hold(lock_);
  if (running_ || thread_.joinable()) return;
  running_ = true;
  stopping_ = false;
  thread_ = std::thread([this] { loop(); });
}

void WallWorker::stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!thread_.joinable()) return;
    stopping_ = true;
    stop_deadline_ = std::chrono::steady_clock::now() + kStopLimit;
  }
  wake_.notify_all();
  thread_.join();
  std::lock_guard<std::mutex> hold(lock_);
  running_ = false;
  // Whatever the thread left when its grace ran out is dropped here.
  queue_.clear();
  optional_ = 0;
}

bool WallWorker::post(std::string text, bool must) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!running_ || stopping_) return false;
    // Only event messages count toward kQueueLimit; announcements are queued past it.
    if (!must && optional_ >= kQueueLimit) return false;
    queue_.push_back(Item{std::move(text), must});
    if (!must) ++optional_;
  }
  wake_.notify_one();
  return true;
}

std::size_t WallWorker::pending() const {
  std::lock_guard<std::mutex> hold(lock_);
  return queue_.size();
}

void WallWorker::loop() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    wake_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and nothing left
    Deadline deadline = std::chrono::steady_clock::now() + kCommandLimit;
    if (stopping_) {
      if (std::chrono::steady_clock::now() >= stop_deadline_) return;
      // Example: at stop with 1 s of grace left, a command gets 1 s instead of 5.
      deadline = std::min(deadline, stop_deadline_);
    }
    Item item = std::move(queue_.front());
    queue_.pop_front();
    if (!item.must) --optional_;
    hold.unlock();
    runner_(item.text, deadline);
    hold.lock();
  }
}
