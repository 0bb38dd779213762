#include "ipc/nox_ipc_server.h"

#include <wx/log.h>

#include "helper/clock.h"
#include "ipc/control_host.h"
#include "ipc/push_bodies.h"
#include "logger/log_ops.h"

namespace {

// The full status push of one peer, taken by the main thread's job.
class PeerSink : public PushSink {
 public:
  PeerSink(IPCConnection& conn, IPCConnection::PeerId peer) : conn_(conn), peer_(peer) {}
  void Advise(const wxString& text) override { conn_.QueuePushTo(peer_, to_narrow(text)); }

 private:
  IPCConnection& conn_;
  IPCConnection::PeerId peer_;
};

}  // namespace

std::string NOXIPCServerConn::OnStartAdvise(const std::string& body) {
  const std::string answer = IPCServerConnection::OnStartAdvise(body);
  return OnStartPushes(body) ? answer : "0";
}

bool NOXIPCServerConn::OnStartPushes(const std::string&) {
  log_debug("IPC(Server): start advise");
  // Jobs run on the main thread, with tree_mutex held, and never after the server is gone
  // (jobs run only inside the main loop, which has ended before the server goes).
  host_.post_job([this, peer = CurrentPeer()] {
    PeerSink sink(*this, peer);
    ::push_remote_info(host_.root(), sink);
  });
  return true;
}

bool NOXIPCServerConn::AcceptPeer(uid_t uid) {
  if (IPCServerConnection::AcceptPeer(uid)) return true;
  const std::string line = refusals_.refused(uid, clock_now());
  if (!line.empty()) wxLogMessage("%s", to_wide(line));
  return false;
}

int NOXIPCServerConn::OnCycle() {
  for (const auto& line : refusals_.due(clock_now())) wxLogMessage("%s", to_wide(line));
  // Counted refusals are written once their minute is over, also when no peer comes.
  return refusals_.pending() ? kRefusalPollMs : -1;
}

void NOXIPCServerConn::OnPushWritten(const std::string& body, int result) {
  if (result >= 0)
    log_debug("IPC(Server): Advise " + to_wide(body));
  else
    log_debug(wxString::Format("IPC(Server): Advise %s failed", to_wide(body)));
}

void NOXIPCServerConn::OnMessageTooLong() {
  wxLogMessage("IPC(Server): closed a control connection that sent a message longer than %lu bytes",
               static_cast<unsigned long>(ipc::kMaxFrame));
}

void NOXIPCServerConn::OnPartialFrameTimeout() {
  log_debug("IPC(Server): closed a control connection that left a message unfinished");
}

bool NOXIPCServer::Create(const wxString& path) { return IPCServer::Create(to_narrow(path)); }

void NOXIPCServer::Advise(const wxString& text) {
  if (conn_) conn_->QueuePush(to_narrow(text));
}

void NOXIPCServer::FlushSequence() {
  if (conn_) conn_->SequenceFirst();
}
