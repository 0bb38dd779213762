#include "server/comm_thread.h"

#include <wx/string.h>

#include <chrono>

#include "server/noxserver.h"

CommThread::CommThread(NOXServer* server) : wxThread(wxTHREAD_JOINABLE), server_(server) {}

bool CommThread::stopRequested() {
  std::lock_guard<std::mutex> hold(lock_);
  return stop_;
}

void CommThread::stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  if (server_) server_->wake();
  wake_.notify_all();
  Wait();
}

wxThread::ExitCode CommThread::Entry() {
  SetName(wxS("nox-receiver"));  // for ps, top and the benchmarks
  const bool blocking = server_ && server_->canWake();
  const int limit = blocking ? NOXServer::kWaitForever : NOXServer::kSelectTimeoutMs;
  while (!TestDestroy() && !stopRequested()) {
    // A failed wait would fail again at once: it is retried after the pause, like an idle
    // cycle without a wake-up descriptor.
    const int taken = server_ ? server_->receiveOnce(limit) : 0;
    if (taken > 0 || (blocking && taken == 0)) continue;
    std::unique_lock<std::mutex> hold(lock_);
    wake_.wait_for(hold, std::chrono::milliseconds(kIdlePauseMs), [this] { return stop_; });
  }
  return nullptr;
}
