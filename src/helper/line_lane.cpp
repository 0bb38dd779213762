#include "helper/line_lane.h"

#include <pthread.h>

#include <algorithm>

struct LineLane::State {
  std::string name;
  Writer writer;
  DropNote note;
  Limits limits;

  std::mutex lock;  // guards everything below
  std::condition_variable wake;     // the thread: a line or the stop
  std::condition_variable written;  // drain(): the queue emptied
  std::deque<LaneLine> queue;
  std::size_t bytes = 0;
  bool dropping = false;  // a line was dropped: everything is, until the queue is written
  unsigned long dropped_run = 0;  // in the current run of drops
  unsigned long dropped_total = 0;
  unsigned long written_total = 0;
  unsigned long posted = 0;  // lines taken into the queue, notes not counted
  unsigned long done = 0;    // of those, written
  bool stopping = false;
  bool stopped = false;
};

LineLane::LineLane(std::string name, Writer writer, DropNote note, Limits limits) : state_(std::make_shared<State>()) {
  state_->name = std::move(name);
  state_->writer = std::move(writer);
  state_->note = std::move(note);
  state_->limits = limits;
}

LineLane::~LineLane() { stop(); }

void LineLane::start() {
  std::lock_guard<std::mutex> g(state_->lock);
  if (thread_.joinable() || state_->stopped) return;
  std::shared_ptr<State> state = state_;
  thread_ = std::thread([state] { run(state); });
}

bool LineLane::running() const {
  std::lock_guard<std::mutex> g(state_->lock);
  return thread_.joinable() && !state_->stopped;
}

bool LineLane::post(LaneLine line) {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (s.stopping || s.stopped) return false;
    if (!line.key.empty() && !s.dropping) {
      // The newest state replaces what is still waiting, at its place in the order.
      for (auto& waiting : s.queue) {
        if (waiting.key != line.key) continue;
        s.bytes = s.bytes - waiting.text.size() + line.text.size();
        waiting = std::move(line);
        return true;
      }
    }
    if (!s.dropping && (s.queue.size() >= s.limits.lines || s.bytes + line.text.size() > s.limits.bytes))
      s.dropping = true;
    if (s.dropping) {
      ++s.dropped_run;
      ++s.dropped_total;
      return false;
    }
    s.bytes += line.text.size();
    s.queue.push_back(std::move(line));
    ++s.posted;
  }
  s.wake.notify_one();
  return true;
}

void LineLane::run(const std::shared_ptr<State>& state) {
  State& s = *state;
  {
    const std::string name = s.name.substr(0, 15);  // the kernel keeps 15 characters
    pthread_setname_np(pthread_self(), name.c_str());
  }
  std::unique_lock<std::mutex> g(s.lock);
  for (;;) {
    s.wake.wait(g, [&s] { return s.stopping || !s.queue.empty(); });
    if (s.queue.empty()) break;  // stopping, and everything is written
    LaneLine line = std::move(s.queue.front());
    s.queue.pop_front();
    s.bytes -= line.text.size();
    g.unlock();
    s.writer(line);
    g.lock();
    ++s.written_total;
    ++s.done;
    if (!s.queue.empty()) continue;
    // Caught up. The lines lost meanwhile are told where they are missing, before any
    // line posted from now on.
    if (s.dropping) {
      const unsigned long lost = s.dropped_run;
      s.dropped_run = 0;
      s.dropping = false;
      if (s.note) {
        LaneLine note = s.note(lost);
        if (!note.text.empty()) {
          // The queue stays empty meanwhile only as far as order goes: lines posted now
          // come after the note, because the note is written before they are taken.
          g.unlock();
          s.writer(note);
          g.lock();
          ++s.written_total;
        }
      }
    }
    if (s.queue.empty()) s.written.notify_all();
  }
  s.stopped = true;
  s.written.notify_all();
}

bool LineLane::drain(std::chrono::milliseconds limit) {
  State& s = *state_;
  std::unique_lock<std::mutex> g(s.lock);
  const unsigned long target = s.posted;
  return s.written.wait_for(g, limit, [&s, target] { return s.done >= target && !s.dropping; });
}

void LineLane::stop(std::chrono::milliseconds limit) {
  State& s = *state_;
  {
    std::unique_lock<std::mutex> g(s.lock);
    if (s.stopping) return;
    s.stopping = true;
    if (!thread_.joinable()) {
      s.stopped = true;
      s.queue.clear();
      return;
    }
  }
  s.wake.notify_all();
  bool finished;
  {
    std::unique_lock<std::mutex> g(s.lock);
    finished = s.written.wait_for(g, limit, [&s] { return s.stopped; });
    if (!finished) {
      // What the writer has not taken is dropped; it will find nothing more to write.
      s.queue.clear();
      s.bytes = 0;
    }
  }
  if (finished)
    thread_.join();
  else
    thread_.detach();  // blocked in its writer; the state it uses lives on with it
}

unsigned long LineLane::dropped() const {
  std::lock_guard<std::mutex> g(state_->lock);
  return state_->dropped_total;
}

unsigned long LineLane::written() const {
  std::lock_guard<std::mutex> g(state_->lock);
  return state_->written_total;
}

std::string with_thousands(unsigned long n) {
  std::string digits = std::to_string(n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
  return digits;
}
