#include "helper/loop_thread.h"

#include <wx/string.h>

#include <chrono>

LoopThread::LoopThread(const char* name) : wxThread(wxTHREAD_JOINABLE), name_(name) {}

LoopThread::~LoopThread() {
  // A joinable thread must be joined before its object goes; an owner that forgot to stop
  // it would otherwise leave a thread running in freed memory.
  stop();
}

LoopThread::Start LoopThread::start() {
  if (Create() != wxTHREAD_NO_ERROR) return Start::CreateFailed;
  if (Run() != wxTHREAD_NO_ERROR) return Start::RunFailed;
  started_ = true;
  return Start::Running;
}

void LoopThread::stop() {
  // The request first, then the wake-ups: a step that checked the request just before would
  // otherwise go back to a sleep without a time-out for good.
  stop_.store(true);
  wake_step();
  {
    std::lock_guard<std::mutex> hold(lock_);
    poked_ = true;
  }
  wake_.notify_all();
  if (started_ || IsRunning() || IsPaused()) Wait();
  started_ = false;
}

void LoopThread::poke() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    poked_ = true;
  }
  wake_.notify_all();
}

bool LoopThread::pause(int ms) {
  std::unique_lock<std::mutex> hold(lock_);
  const auto woken = [this] { return poked_ || stop_.load(); };
  if (ms == kForever)
    wake_.wait(hold, woken);
  else
    wake_.wait_for(hold, std::chrono::milliseconds(ms), woken);
  poked_ = false;
  return stop_.load();
}

wxThread::ExitCode LoopThread::Entry() {
  SetName(wxString::FromAscii(name_));
  if (!begin()) return nullptr;
  while (!stop_requested() && !TestDestroy()) {
    if (!step()) break;
  }
  return nullptr;
}
