// The server end of the control channel: one connection and the thread that polls it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "helper/loop_thread.h"
#include "ipc/ipc_connection.h"

// Owns the thread of an endpoint.
class IPCEnd {
 public:
  // Runs the connection's Poll, which sleeps until a peer, the listening socket or a
  // Wake() has something for it.
  class IPCThread : public LoopThread {
   public:
    explicit IPCThread(IPCConnection* connection) : LoopThread("nox-control"), connection_(connection) {}
    ~IPCThread() override;

   protected:
    bool step() override;
    void wake_step() override;

   private:
    IPCConnection* connection_;
  };

  IPCEnd() = default;
  IPCEnd(const IPCEnd&) = delete;
  IPCEnd& operator=(const IPCEnd&) = delete;

  bool IsRunning() const;

 protected:
  ~IPCEnd() = default;
  // Runs connection->Poll on a new thread until asked to stop. StopThread waits for the
  // thread to end and only then frees it, so nothing of it outlives the server.
  bool StartThread(IPCConnection* connection);
  void StopThread();

  mutable std::mutex end_lock_;        // guards thread_
  std::unique_ptr<IPCThread> thread_;  // the running thread, null when none
};

class IPCServer : public IPCEnd {
 public:
  IPCServer() = default;
  virtual ~IPCServer();

  // Makes the connection, listens on path and starts the thread; false, with no
  // connection left, when any step fails.
  bool Create(const std::string& path);
  IPCServerConnection* connection() const { return conn_; }

 protected:
  // The factory of the server's connection.
  virtual IPCServerConnection* OnAcceptConnection() { return new IPCServerConnection; }

  IPCServerConnection* conn_ = nullptr;  // owned
};
