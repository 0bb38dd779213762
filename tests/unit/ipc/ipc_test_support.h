// Shared pieces of the control-channel tests: a temporary socket folder, a recording
// stand-in for the application, and small tree builders.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "helper/noxconfig.h"
#include "helper/push_sink.h"
#include "support/recording_push_sink.h"
#include "ipc/control_host.h"
#include "ipc/push_bodies.h"
#include "model/events.h"
#include "model/tree.h"

// A private folder for socket files, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/noxipc.XXXXXX";
    const char* d = ::mkdtemp(tmpl);
    path_ = d ? d : "";
  }
  ~TempDir() {
    if (!path_.empty()) {
      const std::string cmd = "rm -rf '" + path_ + "'";
      [[maybe_unused]] int rc = ::system(cmd.c_str());
    }
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline bool file_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Records what the commands ask of the application. Every use of the tree or the settings
// checks that someone holds tree_mutex, as the real application requires.
class FakeHost : public ControlHost {
 public:
  NOXConfig cfg;
  Non_Cluster tree{"", nullptr};
  std::string dir = "/srv/nox/";
  PushSink* sink = nullptr;

  NOXConfig& config() override {
    check_locked();
    return cfg;
  }
  Cluster& root() override {
    check_locked();
    return tree;
  }
  std::string base_dir() const override { return dir; }
  void post_job(std::function<void()> job) override {
    std::lock_guard<std::mutex> g(m_);
    jobs_.push_back(std::move(job));
  }
  void erase_watch(const std::string& name) override {
    check_locked();
    std::lock_guard<std::mutex> g(m_);
    erased_.push_back(name);
  }
  void rebuild_query_block() override { record("rebuild"); }
  void push_remote_info() override {
    record("push");
    if (sink) ::push_remote_info(tree, *sink);
  }
  void save_config_job() override { record("save"); }
  // The answer the file system gives to an immediate save, and how many were asked for.
  std::atomic<bool> save_works{true};  // set by the test while the channel's thread reads it
  std::atomic<int> immediate_saves{0};
  bool save_config_now() override {
    check_locked();
    ++immediate_saves;
    return save_works;
  }
  void cluster_shutdown_check() override { record("check"); }
  void shut() override { record("shut"); }
  void request_exit() override { record("exit"); }
  // What the application tells the status document; a test changes it through
  // set_sequence / set_facts while the channel's thread may read it. Asked without
  // tree_mutex, as the real application needs (it waits for the main thread).
  void set_facts(const status::AgentFacts& f) {
    std::lock_guard<std::mutex> g(m_);
    facts_ = f;
  }
  void set_sequence(bool known, int stage = 0, long long seconds_left = -1) {
    std::lock_guard<std::mutex> g(m_);
    facts_.sequence = {known, stage, seconds_left};
  }
  void set_rehearsal(int stage, long long seconds_left = -1) {
    std::lock_guard<std::mutex> g(m_);
    facts_.sequence.rehearsal_stage = stage;
    facts_.sequence.rehearsal_seconds_left = seconds_left;
  }
  std::atomic<bool> facts_asked_with_tree_held{false};
  status::AgentFacts agent_facts() override {
    if (tree_mutex.TryLock() == wxMUTEX_NO_ERROR)
      tree_mutex.Unlock();
    else
      facts_asked_with_tree_held = true;
    std::lock_guard<std::mutex> g(m_);
    return facts_;
  }
  // The main thread's answer to a rehearsal or a cancel.
  std::string sequence_answer = "1";
  std::string start_rehearsal(long delay, unsigned long uid) override {
    record("rehearse " + std::to_string(delay) + " uid " + std::to_string(uid));
    return sequence_answer;
  }
  std::string cancel_sequence(unsigned long uid) override {
    record("cancel uid " + std::to_string(uid));
    return sequence_answer;
  }

  // Runs the posted jobs the way the main thread does (under tree_mutex) and returns the
  // operations they called, in order.
  std::vector<std::string> run_jobs() {
    std::vector<std::function<void()>> jobs;
    {
      std::lock_guard<std::mutex> g(m_);
      jobs.swap(jobs_);
      calls_.clear();
    }
    {
      wxMutexLocker lock(tree_mutex);
      for (auto& j : jobs) j();
    }
    std::lock_guard<std::mutex> g(m_);
    return calls_;
  }
  std::size_t pending_jobs() {
    std::lock_guard<std::mutex> g(m_);
    return jobs_.size();
  }
  std::vector<std::string> erased() {
    std::lock_guard<std::mutex> g(m_);
    return erased_;
  }
  int unlocked_uses() {
    std::lock_guard<std::mutex> g(m_);
    return unlocked_uses_;
  }

 private:
  void record(const std::string& what) {
    check_locked();
    std::lock_guard<std::mutex> g(m_);
    calls_.push_back(what);
  }
  void check_locked() {
    if (tree_mutex.TryLock() == wxMUTEX_NO_ERROR) {
      tree_mutex.Unlock();
      std::lock_guard<std::mutex> g(m_);
      ++unlocked_uses_;
    }
  }

  std::mutex m_;
  status::AgentFacts facts_;  // guarded by m_
  std::vector<std::function<void()>> jobs_;
  std::vector<std::string> calls_;
  std::vector<std::string> erased_;
  int unlocked_uses_ = 0;
};

// A remote that has answered: connected, with a known delay and host name.
inline Remote* add_connected(Cluster& c, const std::string& name, uint32_t delay = 30) {
  RemotePtr r = c.addRemote(name, "2993", "Model-" + name, "");
  r->ip = "127.0.0.2";
  r->hostName = "host-" + name;
  r->setConnStatus(Connected);
  r->setUpsShutdownDelay(delay);
  for (int i = 0; i < kEventCount; ++i) r->setEventStatus(i, Normal);
  return r.get();
}

