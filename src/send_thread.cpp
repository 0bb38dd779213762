#include "send_thread.h"

#include <wx/arrstr.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "helper/clock.h"
#include "ipc/push_bodies.h"
#include "logger/log_ops.h"

SendThread::SendThread(Sender& sender, std::function<Cluster*()> root, PushSink& pushes)
    : wxThread(wxTHREAD_JOINABLE), sender_(sender), root_(std::move(root)), pushes_(pushes) {}

void SendThread::stop() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  Wait();
}

void SendThread::poke() {
  {
    std::lock_guard<std::mutex> g(lock_);
    poked_ = true;
  }
  wake_.notify_all();
}

int SendThread::pauseAfterPass(const Sender::NextPass& next, std::time_t now) {
  if (next.soon) return kPassPauseMs;
  if (next.due == 0) return kUntilPoked;
  // Queries are timed in whole seconds: sleeping the difference from the second the pass
  // ended in wakes at or after the second the query is due.
  if (next.due <= now) return kPassPauseMs;
  // Never longer than the regular period: a clock stepped back must not silence a card.
  return static_cast<int>(std::min<std::time_t>(next.due - now, Sender::kQueryPeriod)) * 1000;
}

bool SendThread::pause(int ms) {
  std::unique_lock<std::mutex> g(lock_);
  const auto woken = [this] { return stop_ || poked_; };
  if (ms == kUntilPoked)
    wake_.wait(g, woken);
  else
    wake_.wait_for(g, std::chrono::milliseconds(ms), woken);
  poked_ = false;
  return stop_;
}

int SendThread::onePass() {
  wxArrayString timeouts;
  // The main thread or a command goes first; try again at the regular pace.
  if (tree_mutex.TryLock() != wxMUTEX_NO_ERROR) return kPassPauseMs;
  int next = kPassPauseMs;
  try {
    if (Cluster* root = root_()) {
      timeouts = sender_.runPass(*root);
      next = pauseAfterPass(sender_.nextPass(), clock_now());
    } else {
      next = kUntilPoked;
    }
  } catch (...) {
    log_debug("OnSend catch a exception");
  }
  tree_mutex.Unlock();
  if (!timeouts.empty()) {
    std::vector<std::string> names;
    for (const auto& name : timeouts) names.push_back(to_narrow(name));
    pushes_.Advise(to_wide(timeout_text(names)));
  }
  return next;
}

wxThread::ExitCode SendThread::Entry() {
  SetName(wxS("nox-sender"));  // for ps, top and the benchmarks
  if (pause(kStartDelayMs)) return nullptr;
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  int next = kPassPauseMs;
  do {
    next = onePass();
  } while (!pause(next));
  return nullptr;
}
