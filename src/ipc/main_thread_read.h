// Reading, from another thread, what only the main thread may touch: a job reads it and
// the caller waits a bounded time for that job to run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace ipc {

// post hands a job to the main thread. The caller must not hold anything the job needs
// (tree_mutex above all). False, with out untouched, when the job did not run within
// timeout; the job may still run later and then changes nothing the caller sees.
template <class T>
bool read_on_main_thread(const std::function<void(std::function<void()>)>& post, std::function<T()> read,
                         std::chrono::milliseconds timeout, T& out) {
  struct Slot {
    std::mutex m;  // guards done and value
    std::condition_variable cv;
    bool done = false;
    T value{};
  };
  auto slot = std::make_shared<Slot>();
  post([slot, read = std::move(read)] {
    T v = read();
    std::lock_guard<std::mutex> g(slot->m);
    slot->value = std::move(v);
    slot->done = true;
    slot->cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(slot->m);
  if (!slot->cv.wait_for(lock, timeout, [&slot] { return slot->done; })) return false;
  out = slot->value;
  return true;
}

}  // namespace ipc
