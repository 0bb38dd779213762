// The one object through which the receiver, the sender, the shutdown sequence and the
// control channel reach the agent. Each interface is small; this class only forwards.
#pragma once

#include "ipc/control_host.h"
#include "sender/sender.h"
#include "server/drop_tally.h"
#include "server/receive_rules.h"
#include "shutdown/shutdown_sequence.h"

class Agent;

class AppLinks : public ReceiveSink, public SenderHost, public SequenceHost, public ControlHost {
 public:
  explicit AppLinks(Agent& app) : app_(app) {}

  // ReceiveSink (receiver thread)
  RemotePtr lookupSender(const sockaddr* from) override;
  // Only a body that keeps to the notification format is queued; the rest is counted.
  bool accept(const RemotePayload& payload) override;
  void deliver(RemotePayload&& payload) override;
  void batchDelivered() override;

  // SenderHost (sender thread, tree_mutex held)
  std::string alias() override;
  int sendTo(const addrinfo* ai, const unsigned char* bytes, std::size_t len) override;
  void advise(const wxString& text) override;
  wxString remoteInfoText(const Remote& remote) override;
  void storeAddress(Remote& remote, AddrInfoPtr address) override;
  void addressesChanged() override;
  void cardLost(const Remote& remote) override;

  // SequenceHost and ControlHost (main thread / control thread)
  NOXConfig& config() override;
  bool stop_comm() override;
  void start_comm() override;
  void exit_main_loop() override;
  void discard_datagrams() override;
  PushSink& pusher() override;
  NOXMsgOutput& users() override;
  std::shared_ptr<NOXShutterUnix> make_shutter() override;
  const Verdict* verdict() override;
  NotifySink& notifier() override;
  void describe_shutting(NotifyEvent& event) override;

  Cluster& root() override;
  std::string base_dir() const override;
  void post_job(std::function<void()> job) override;
  void erase_watch(const std::string& name) override;
  void rebuild_query_block() override;
  void push_remote_info() override;
  void save_config_job() override;
  bool save_config_now() override;
  void cluster_shutdown_check() override;
  void shut() override;
  void request_exit() override;
  status::AgentFacts agent_facts() override;
  std::string start_rehearsal(long delay, unsigned long uid) override;
  std::string cancel_sequence(unsigned long uid) override;

 private:
  void note_drop(DropReason reason);

  Agent& app_;
};
