#include "server/comm_thread.h"

#include "server/noxserver.h"

CommThread::CommThread(NOXServer* server) : LoopThread("nox-receiver"), server_(server) {}

CommThread::~CommThread() { stop(); }

bool CommThread::begin() {
  blocking_ = server_ && server_->canWake();
  return server_ != nullptr;
}

bool CommThread::step() {
  const int limit = blocking_ ? NOXServer::kWaitForever : NOXServer::kSelectTimeoutMs;
  // A failed wait would fail again at once: it is retried after the pause, like an idle
  // cycle without a wake-up descriptor.
  const int taken = server_->receiveOnce(limit);
  if (taken > 0 || (blocking_ && taken == 0)) return true;
  pause(kIdlePauseMs);
  return true;
}

void CommThread::wake_step() {
  if (server_) server_->wake();
}
