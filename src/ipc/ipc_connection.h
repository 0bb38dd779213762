// The server end of the control channel: the listening socket, up to kMaxPeers connected
// peers, their messages, answers and pushes.
//
// One thread (the server's) runs Poll and with it every hook, every read and every write
// to a peer; no socket call ever waits on a peer, so a peer that stops reading slows no
// other. Other threads only queue pushes (QueuePush), which never waits either.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ipc/channel_frame.h"
#include "ipc/push_queue.h"

class IPCConnection {
 public:
  using PeerId = std::uint64_t;
  using SteadyClock = std::chrono::steady_clock;
  // Peers served at once; one more waits in the listening backlog until a slot is free.
  static constexpr std::size_t kMaxPeers = 8;
  // A peer that has sent part of a frame must send the rest within this time.
  static constexpr std::chrono::milliseconds kPartialFrameLimit{5000};
  // A frame being written may make no progress for this long before the peer is dropped.
  static constexpr std::chrono::milliseconds kWriteStallLimit{2000};

  IPCConnection();
  virtual ~IPCConnection();
  IPCConnection(const IPCConnection&) = delete;
  IPCConnection& operator=(const IPCConnection&) = delete;

  // One cycle of the channel; negative when the channel is gone for good.
  virtual int Poll() = 0;
  virtual void OnError(const std::string& text) {}
  virtual void OnDisconnect() {}
  // Closes every peer; their pushes go off with them.
  virtual void Disconnect();

  // Any thread: queues a push body for every peer that asked for pushes. False, and
  // nothing queued, when none did. Never waits for a peer.
  bool QueuePush(const std::string& body);
  // The same for one peer only (the full status push answers one peer's "start:").
  bool QueuePushTo(PeerId peer, const std::string& body);
  // Some peer has pushes on.
  bool IsAdvising() const;
  std::size_t PeerCount() const;
  // Bodies waiting, over all peers.
  std::size_t QueuedPushes() const;
  // The host is about to go down: every peer gets its queued sequence bodies before any
  // status body, each as soon as its spacing allows. Does not wait.
  void SequenceFirst();
  // Any thread: ends the channel thread's current wait early.
  void Wake();
  // Once the channel's thread has ended: one last try, without waiting, to write each
  // peer's pending bytes and, where its spacing allows, its next push (sequence first).
  void FlushBeforeClose();

  // The least time between two pushes to one peer.
  void SetPushSpacing(std::chrono::milliseconds spacing);

 protected:
  struct Peer {
    int fd = -1;
    PeerId id = 0;
    uid_t uid = static_cast<uid_t>(-1);  // as the socket told it at accept
    // Guarded by peers_lock_:
    bool advising = false;
    ipc::PushQueue pushes;
    // The channel thread's own:
    ipc::RequestReader in;
    SteadyClock::time_point partial_since{};  // when the waiting part of a frame began
    std::string out;                          // framed bytes not yet taken by the socket
    bool out_is_push = false;                 // what out holds, for the error text
    SteadyClock::time_point out_progress{};   // when out last shrank or was filled
  };

  // A queued push was written (1) or failed (-1). Runs on the channel's thread.
  virtual void OnPushWritten(const std::string& body, int result) {}
  // A peer sent a frame longer than the channel takes; it is closed right after.
  virtual void OnMessageTooLong() {}
  // A peer left part of a frame unfinished too long; it is closed right after.
  virtual void OnPartialFrameTimeout() {}

  // Pushes on or off for the peer whose message is being handled; off forgets what is
  // still queued for it. Returns the old state.
  bool SetAdvising(bool on);
  // The peer whose message is being handled (0 outside a hook).
  PeerId CurrentPeer() const { return current_ ? current_->id : 0; }
  // Its user id (-1 outside a hook).
  uid_t CurrentPeerUid() const { return current_ ? current_->uid : static_cast<uid_t>(-1); }
  // Its socket (-1 outside a hook), e.g. to ask for its credentials.
  int CurrentPeerFd() const { return current_ ? current_->fd : -1; }

  // Channel thread: adds a peer (false when all slots are taken), closes one.
  bool AddPeer(int fd);
  void ClosePeer(Peer& peer);
  // Channel thread: reads what the peer sent and answers every whole message.
  // 1 when something was answered, 0 otherwise.
  int ReadFrom(Peer& peer);
  // Channel thread: hands out bytes to the socket, then the next push when it is due.
  void WriteTo(Peer& peer, SteadyClock::time_point now);
  // Dispatches one text by its prefix and returns the answer after "response:".
  virtual std::string Dispatch(const std::string& text) = 0;
  // Removes the closed peers from the list.
  void ForgetClosedPeers();
  int wake_fd() const { return wake_[0]; }
  void DrainWake();

  // The list itself changes only on the channel thread, under peers_lock_; that thread
  // reads it without the lock.
  std::vector<std::unique_ptr<Peer>> peers_;
  mutable std::mutex peers_lock_;  // guards peers_ (its membership) and each peer's push state

 private:
  bool Flush(Peer& peer, SteadyClock::time_point now);

  Peer* current_ = nullptr;
  PeerId next_id_ = 1;
  std::chrono::milliseconds spacing_ = ipc::PushQueue::kSpacing;
  int wake_[2] = {-1, -1};
};

class IPCServerConnection : public IPCConnection {
 public:
  ~IPCServerConnection() override;

  int Poll() override;
  // Closes the peers and the listening socket and removes the socket file.
  void Disconnect() override;

  // Creates the listening socket at path, reachable only by the agent's own user.
  bool Listen(const std::string& path);
  const std::string& path() const { return path_; }

  virtual std::string OnRequest(const std::string& body) { return "1"; }
  virtual std::string OnStartAdvise(const std::string& body);
  virtual std::string OnStopAdvise();
  virtual void OnConnect() {}
  // Whether a newly accepted peer may stay; by default root and the agent's own user.
  // A refused peer is closed at once, without an answer.
  virtual bool AcceptPeer(uid_t uid);
  // Once per poll cycle, on the channel's thread. Milliseconds until it must run again
  // even if nothing happens on the sockets, or -1 for no such time.
  virtual int OnCycle() { return -1; }

 protected:
  std::string Dispatch(const std::string& text) override;

  int listen_sock_ = -1;  // -1 when not listening; only the channel's thread changes it
  std::string path_;      // the socket file, empty until Listen succeeds

 private:
  int AcceptOne();
};
