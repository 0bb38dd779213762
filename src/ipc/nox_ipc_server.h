// The agent's side of the control channel: its connection runs the control commands,
// its server takes the agent's status pushes.
#pragma once

#include <wx/string.h>

#include "helper/push_sink.h"
#include "ipc/control_commands.h"
#include "ipc/ipc_server.h"
#include "ipc/refusal_log.h"

class ControlHost;

class NOXIPCServerConn : public IPCServerConnection {
 public:
  // How often counted refusals are looked at while some wait to be written.
  static constexpr int kRefusalPollMs = 10000;

  explicit NOXIPCServerConn(ControlHost& host) : host_(host), commands_(host) {}

  std::string OnRequest(const std::string& body) override {
    commands_.set_peer_uid(static_cast<unsigned long>(CurrentPeerUid()));
    commands_.set_peer_fd(CurrentPeerFd());
    return commands_.OnRequest(body);
  }
  // Pushes on (or already on), then the full status push.
  std::string OnStartAdvise(const std::string& body) override;
  // Schedules one "remote_info:" push per remote for the peer that asked; the item is
  // not used.
  virtual bool OnStartPushes(const std::string& item);
  // Logs refused peers, at most one line a minute per user id (with a count).
  bool AcceptPeer(uid_t uid) override;
  int OnCycle() override;

 protected:
  void OnPushWritten(const std::string& body, int result) override;
  void OnMessageTooLong() override;
  void OnPartialFrameTimeout() override;

 private:
  ControlHost& host_;
  ControlCommands commands_;
  ipc::RefusalLog refusals_;  // the channel thread's own
};

// The application creates it at start, before the worker threads, and destroys it first
// at exit. Advise only queues: no caller ever waits for the user interface.
class NOXIPCServer : public IPCServer, public PushSink {
 public:
  explicit NOXIPCServer(ControlHost& host) : host_(host) {}

  using IPCServer::Create;
  bool Create(const wxString& path);

  // Queues "push:" and the text for every connected peer that asked for pushes.
  void Advise(const wxString& text) override;
  // Before the protective action: queued sequence bodies go first, without waiting.
  void FlushSequence() override;

 protected:
  IPCServerConnection* OnAcceptConnection() override { return new NOXIPCServerConn(host_); }

 private:
  ControlHost& host_;
};
