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
  while (!TestDestroy() && !stopRequested()) {
    if (blocking) {
      server_->receiveOnce(NOXServer::kWaitForever);
      continue;
    }
    const int taken = server_ ? server_->receiveOnce(NOXServer::kSelectTimeoutMs) : 0;
    if (taken > 0) continue;
    std::unique_lock<std::mutex> hold(lock_);
    wake_.wait_for(hold, std::chrono::milliseconds(kIdlePauseMs), [this] { return stop_; });
  }
  return nullptr;
}
