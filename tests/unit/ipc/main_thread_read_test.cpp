/*
 * Tests ipc::read_on_main_thread against a hand-driven main thread. MainThread only queues what is
 * posted and runs the queue when run() is called, so each test decides when, and on which thread,
 * the read happens. The first test runs the queue on another thread and checks both the value and
 * the thread it was read on. The second never runs the queue within the wait, then runs it
 * afterwards to show a late job leaves the caller's output untouched.
 */
#include "ipc/main_thread_read.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Job = std::function<void()>;

// A stand-in main thread: runs what is posted when told to.
class MainThread {
 public:
  std::function<void(Job)> poster() {
    // Posting only queues the job under m_; nothing runs until run().
    return [this](Job j) {
      std::lock_guard<std::mutex> g(m_);
      jobs_.push_back(std::move(j));
    };
  }
  void run() {
    std::vector<Job> jobs;
    {
      std::lock_guard<std::mutex> g(m_);
      // Swapping the queue out under the lock lets the jobs run without m_ held, so a job that
      // posts again cannot deadlock on it.
      jobs.swap(jobs_);
    }
    for (auto& j : jobs) j();
  }
  std::size_t pending() {
    std::lock_guard<std::mutex> g(m_);
    return jobs_.size();
  }

 private:
  std::mutex m_;  // guards jobs_
  std::vector<Job> jobs_;
};

TEST(ReadOnMainThread, TheValueReadThereComesBack) {
  MainThread main;
  std::thread::id read_on;
  std::thread runner([&] {
    while (main.pending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    main.run();
  });
  int out = 0;
  const bool ok = ipc::read_on_main_thread<int>(
      main.poster(),
      [&] {
        read_on = std::this_thread::get_id();
        return 42;
      },
      std::chrono::seconds(10), out);
  const std::thread::id runner_id = runner.get_id();
  runner.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(out, 42);
  EXPECT_EQ(read_on, runner_id) << "read on the thread that runs the jobs, not the caller";
}

TEST(ReadOnMainThread, ABusyMainThreadMakesItGiveUpAndALateRunChangesNothing) {
  MainThread main;
  int out = 7;
  // Nothing runs the queue within the 20 ms wait, so the call gives up and returns false.
  EXPECT_FALSE(ipc::read_on_main_thread<int>(main.poster(), [] { return 42; }, std::chrono::milliseconds(20), out));
  EXPECT_EQ(out, 7);
  main.run();  // the job outlives the wait: it must not write into the caller's gone frame
  EXPECT_EQ(out, 7);
}

}  // namespace
