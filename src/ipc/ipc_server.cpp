#include "ipc/ipc_server.h"

#include <wx/utils.h>

IPCEnd::IPCThread::~IPCThread() { stop(); }

bool IPCEnd::IPCThread::step() {
  if (!connection_) return false;
  const int r = connection_->Poll();
  if (r < 0) return false;
  // Poll itself waits for work; the pause only keeps a cycle that found nothing to do
  // (a wake-up, a dropped partial frame) from coming straight back.
  if (r == 0) pause(1);
  return true;
}

void IPCEnd::IPCThread::wake_step() {
  if (connection_) connection_->Wake();
}

bool IPCEnd::IsRunning() const {
  std::lock_guard<std::mutex> g(end_lock_);
  return thread_ != nullptr;
}

bool IPCEnd::StartThread(IPCConnection* connection) {
  auto thread = std::make_unique<IPCThread>(connection);
  if (thread->start() != LoopThread::Start::Running) return false;
  std::lock_guard<std::mutex> g(end_lock_);
  thread_ = std::move(thread);
  return true;
}

void IPCEnd::StopThread() {
  std::unique_ptr<IPCThread> thread;
  {
    std::lock_guard<std::mutex> g(end_lock_);
    thread.swap(thread_);
  }
  if (thread) thread->stop();
}

IPCServer::~IPCServer() {
  StopThread();
  // The agent may be going down with the host: what the peers are owed goes out if it can.
  if (conn_) conn_->FlushBeforeClose();
  delete conn_;  // closes the sockets and removes the socket file
  conn_ = nullptr;
}

bool IPCServer::Create(const std::string& path) {
  conn_ = OnAcceptConnection();
  if (conn_ && conn_->Listen(path) && StartThread(conn_)) return true;
  delete conn_;
  conn_ = nullptr;
  return false;
}
