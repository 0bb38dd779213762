#include "ipc/ipc_connection.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "ipc/socket_io.h"
#include "ipc/text_split.h"
#include "logger/log_ops.h"

namespace {

using std::chrono::milliseconds;

// Texts cross the channel in the locale's multibyte form; bytes without a wide form
// read as an empty text, as everywhere else in the agent.
std::string checked_text(const std::string& raw) { return to_narrow(to_wide(raw)); }

// Whole milliseconds until `when`, rounded up so a wait never ends just before it.
int ms_until(IPCConnection::SteadyClock::time_point when, IPCConnection::SteadyClock::time_point now) {
  if (when <= now) return 0;
  return static_cast<int>(std::chrono::duration_cast<milliseconds>(when - now).count()) + 1;
}

bool append_frame(const std::string& text, std::string& out) {
  std::vector<unsigned char> frame;
  if (!ipc::frame_text(text, frame)) return false;
  out.append(reinterpret_cast<const char*>(frame.data()), frame.size());
  return true;
}

}  // namespace

// ---- IPCConnection ----

IPCConnection::IPCConnection() {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    wake_[0] = wake_[1] = -1;
  }
}

IPCConnection::~IPCConnection() {
  for (auto& p : peers_)
    if (p->fd >= 0) ::close(p->fd);
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

void IPCConnection::Disconnect() {
  for (auto& p : peers_) ClosePeer(*p);
  ForgetClosedPeers();
}

void IPCConnection::ClosePeer(Peer& peer) {
  std::lock_guard<std::mutex> g(peers_lock_);
  if (peer.fd >= 0) ::close(peer.fd);
  peer.fd = -1;
  peer.advising = false;
  peer.pushes.clear();
}

void IPCConnection::ForgetClosedPeers() {
  std::lock_guard<std::mutex> g(peers_lock_);
  peers_.erase(std::remove_if(peers_.begin(), peers_.end(), [](const auto& p) { return p->fd < 0; }),
               peers_.end());
}

bool IPCConnection::AddPeer(int fd) {
  std::lock_guard<std::mutex> g(peers_lock_);
  if (peers_.size() >= kMaxPeers) return false;
  auto peer = std::make_unique<Peer>();
  peer->fd = fd;
  peer->id = next_id_++;
  peer->pushes = ipc::PushQueue(spacing_);
  peers_.push_back(std::move(peer));
  return true;
}

bool IPCConnection::SetAdvising(bool on) {
  if (!current_) return false;
  std::lock_guard<std::mutex> g(peers_lock_);
  const bool was = current_->advising;
  current_->advising = on;
  if (!on) current_->pushes.clear();
  // Pushes (re)started: the full state follows, unchanged remotes included.
  if (on) current_->pushes.forget_sent();
  return was;
}

bool IPCConnection::IsAdvising() const {
  std::lock_guard<std::mutex> g(peers_lock_);
  return std::any_of(peers_.begin(), peers_.end(), [](const auto& p) { return p->fd >= 0 && p->advising; });
}

std::size_t IPCConnection::PeerCount() const {
  std::lock_guard<std::mutex> g(peers_lock_);
  return static_cast<std::size_t>(
      std::count_if(peers_.begin(), peers_.end(), [](const auto& p) { return p->fd >= 0; }));
}

std::size_t IPCConnection::QueuedPushes() const {
  std::lock_guard<std::mutex> g(peers_lock_);
  std::size_t n = 0;
  for (const auto& p : peers_) n += p->pushes.size();
  return n;
}

void IPCConnection::SetPushSpacing(milliseconds spacing) {
  std::lock_guard<std::mutex> g(peers_lock_);
  spacing_ = spacing;
  for (auto& p : peers_) p->pushes = ipc::PushQueue(spacing);
}

bool IPCConnection::QueuePush(const std::string& body) {
  bool any = false;
  {
    std::lock_guard<std::mutex> g(peers_lock_);
    for (auto& p : peers_) {
      if (p->fd < 0 || !p->advising) continue;
      p->pushes.add(body);
      any = true;
    }
  }
  if (any) Wake();
  return any;
}

bool IPCConnection::QueuePushTo(PeerId peer, const std::string& body) {
  bool found = false;
  {
    std::lock_guard<std::mutex> g(peers_lock_);
    for (auto& p : peers_) {
      if (p->id != peer || p->fd < 0 || !p->advising) continue;
      p->pushes.add(body);
      found = true;
    }
  }
  if (found) Wake();
  return found;
}

void IPCConnection::SequenceFirst() {
  {
    std::lock_guard<std::mutex> g(peers_lock_);
    for (auto& p : peers_) p->pushes.sequence_first();
  }
  Wake();
}

void IPCConnection::FlushBeforeClose() {
  const auto now = SteadyClock::now();
  for (auto& p : peers_) {
    if (p->fd < 0) continue;
    {
      std::lock_guard<std::mutex> g(peers_lock_);
      p->pushes.sequence_first();
    }
    if (!p->out.empty() && !Flush(*p, now)) continue;
    if (p->out.empty()) WriteTo(*p, now);
  }
}

void IPCConnection::Wake() {
  if (wake_[1] < 0) return;
  const char b = 1;
  // A full pipe already holds a wake-up; nothing more is needed.
  [[maybe_unused]] ssize_t n = ::write(wake_[1], &b, 1);
}

void IPCConnection::DrainWake() {
  char buf[64];
  while (wake_[0] >= 0 && ::read(wake_[0], buf, sizeof buf) > 0) {
  }
}

bool IPCConnection::Flush(Peer& peer, SteadyClock::time_point now) {
  while (!peer.out.empty()) {
    const ssize_t n = ::send(peer.fd, peer.out.data(), peer.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      peer.out.erase(0, static_cast<std::size_t>(n));
      peer.out_progress = now;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    const char* error = peer.out_is_push ? "Error send in write" : "Error send in request";
    ClosePeer(peer);
    OnError(error);
    return false;
  }
  return true;
}

void IPCConnection::WriteTo(Peer& peer, SteadyClock::time_point now) {
  if (!peer.out.empty()) {
    if (!Flush(peer, now)) return;
    if (!peer.out.empty() && now - peer.out_progress >= kWriteStallLimit) {
      // A peer that stopped reading: it gives up its slot, the others go on.
      const char* error = peer.out_is_push ? "Error send in write" : "Error send in request";
      ClosePeer(peer);
      OnError(error);
    }
    return;
  }
  std::string body;
  {
    std::lock_guard<std::mutex> g(peers_lock_);
    if (!peer.advising || !peer.pushes.due(now)) return;
    body = peer.pushes.take();
    peer.pushes.sent(now);
  }
  if (!append_frame(ipc::kPushPrefix + body, peer.out)) return;
  peer.out_is_push = true;
  peer.out_progress = now;
  OnPushWritten(body, Flush(peer, now) ? 1 : -1);
}

int IPCConnection::ReadFrom(Peer& peer) {
  unsigned char buf[4096];
  const ssize_t got = ::recv(peer.fd, buf, sizeof buf, 0);
  if (got == 0) {
    ClosePeer(peer);
    OnDisconnect();
    return 0;
  }
  if (got < 0) {
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    ClosePeer(peer);
    OnError("Error receive");
    return 0;
  }
  const auto now = SteadyClock::now();
  const bool was_partial = peer.in.partial();
  peer.in.feed(buf, static_cast<std::size_t>(got));

  int answered = 0;
  auto answer = [&](const std::string& raw) {
    current_ = &peer;
    const std::string reply = ipc::kResponsePrefix + Dispatch(checked_text(raw));
    current_ = nullptr;
    if (peer.fd < 0) return;  // a hook may have dropped the peer
    if (peer.out.empty()) peer.out_progress = now;
    if (!append_frame(reply, peer.out)) return;
    peer.out_is_push = false;
    // After a frame without a zero byte only a pause tells the peer where it ends.
    if (reply.size() % 16 == 0) {
      std::lock_guard<std::mutex> g(peers_lock_);
      peer.pushes.sent(now);
    }
    if (Flush(peer, now)) answered = 1;
  };

  std::string raw;
  for (;;) {
    const auto next = peer.in.next(raw);
    if (next == ipc::RequestReader::Next::None) break;
    if (next == ipc::RequestReader::Next::TooLong) {
      OnMessageTooLong();
      ClosePeer(peer);
      return answered;
    }
    answer(raw);
    if (peer.fd < 0) return answered;
  }
  // The socket is empty: whole blocks without a zero byte end here.
  if (static_cast<std::size_t>(got) < sizeof buf && peer.in.take_unterminated(raw)) answer(raw);
  if (peer.fd >= 0 && peer.in.partial() && (!was_partial || answered)) peer.partial_since = now;
  return answered;
}

// ---- IPCServerConnection ----

IPCServerConnection::~IPCServerConnection() { Disconnect(); }

void IPCServerConnection::Disconnect() {
  IPCConnection::Disconnect();
  if (listen_sock_ >= 0) {
    ::close(listen_sock_);
    listen_sock_ = -1;
  }
  if (!path_.empty()) {
    ::unlink(path_.c_str());
    path_.clear();
  }
}

bool IPCServerConnection::Listen(const std::string& path) {
  sockaddr_un addr{};
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return false;
  listen_sock_ = s;
  ::unlink(path.c_str());
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  // The file is created owner-only from the start: with the agent's cleared umask it would
  // otherwise be open to every local user, if only for a moment.
  const mode_t old_mask = ::umask(0177);
  const int bound = ::bind(s, reinterpret_cast<const sockaddr*>(&addr), len);
  ::umask(old_mask);
  if (bound != 0) {
    Disconnect();
    return false;
  }
  path_ = path;  // from here on the file is ours to remove
  if (::listen(s, 1) != 0) {
    Disconnect();
    return false;
  }
  return true;
}

bool IPCServerConnection::AcceptPeer(uid_t uid) { return ipc::peer_may_connect(uid, ::geteuid()); }

std::string IPCServerConnection::OnStartAdvise(const std::string&) { return SetAdvising(true) ? "0" : "1"; }

std::string IPCServerConnection::OnStopAdvise() { return SetAdvising(false) ? "1" : "0"; }

std::string IPCServerConnection::Dispatch(const std::string& text) {
  if (ipc::starts_with(text, ipc::kRequestPrefix)) return OnRequest(text.substr(sizeof ipc::kRequestPrefix - 1));
  if (ipc::starts_with(text, ipc::kStartPrefix)) return OnStartAdvise(text.substr(sizeof ipc::kStartPrefix - 1));
  if (ipc::starts_with(text, ipc::kStopPrefix)) return OnStopAdvise();
  return "0";
}

int IPCServerConnection::Poll() {
  // No time-out of its own: the thread sleeps until a socket, a deadline below or the
  // wake-up descriptor (a queued push, a stop request) calls for it.
  int timeout = OnCycle();
  if (peers_.empty() && listen_sock_ < 0) return 0;

  auto now = SteadyClock::now();
  auto shorten = [&timeout](int ms) {
    ms = std::max(ms, 0);
    timeout = timeout < 0 ? ms : std::min(timeout, ms);
  };

  std::vector<pollfd> fds;
  fds.reserve(peers_.size() + 2);
  // With every slot taken the next peer waits in the backlog until one is free.
  const bool listening = listen_sock_ >= 0 && peers_.size() < kMaxPeers;
  if (listening) fds.push_back({listen_sock_, POLLIN, 0});
  const std::size_t first_peer = fds.size();
  for (const auto& p : peers_) {
    short events = 0;
    if (!p->out.empty()) {
      // Nothing more is read from a peer until it has taken its answers.
      events = POLLOUT;
      shorten(ms_until(p->out_progress + kWriteStallLimit, now));
    } else {
      // Readability always; writability only when a push is due, so an idle peer costs nothing.
      events = POLLIN;
      std::lock_guard<std::mutex> g(peers_lock_);
      if (p->advising && !p->pushes.empty()) {
        const int due_in = ms_until(now + p->pushes.wait(now), now);
        if (due_in == 0)
          events |= POLLOUT;
        else
          shorten(due_in);
      }
    }
    if (p->in.partial()) shorten(ms_until(p->partial_since + kPartialFrameLimit, now));
    fds.push_back({p->fd, events, 0});
  }
  const std::size_t wake_at = fds.size();
  if (wake_fd() >= 0) fds.push_back({wake_fd(), POLLIN, 0});

  const int r = ::poll(fds.data(), fds.size(), timeout);
  if (r < 0) {
    // A signal delivered to this thread is no reason to give up the channel.
    if (errno == EINTR) return 0;
    Disconnect();
    OnError("Error select");
    return -1;
  }
  if (wake_at < fds.size() && fds[wake_at].revents) DrainWake();

  now = SteadyClock::now();
  int result = 0;
  const std::size_t polled = peers_.size();
  for (std::size_t i = 0; i < polled; ++i) {
    Peer& p = *peers_[i];
    const short revents = fds[first_peer + i].revents;
    if (p.out.empty() && (revents & (POLLIN | POLLHUP | POLLERR))) result |= ReadFrom(p);
    if (p.fd >= 0) WriteTo(p, now);
    if (p.fd >= 0 && p.in.partial() && now - p.partial_since >= kPartialFrameLimit) {
      OnPartialFrameTimeout();
      ClosePeer(p);
    }
  }
  ForgetClosedPeers();

  if (listening && fds[0].revents) {
    const int accepted = AcceptOne();
    if (accepted < 0) return -1;
    result |= accepted;
  }
  return result;
}

int IPCServerConnection::AcceptOne() {
  const int s = ::accept4(listen_sock_, nullptr, nullptr, SOCK_CLOEXEC);
  if (s < 0) {
    // A peer that left before it was taken, or a wake-up with nothing to take.
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EPROTO)
      return 0;
    Disconnect();
    OnError("Error accept");
    return -1;
  }
  uid_t uid = static_cast<uid_t>(-1);
  if (!ipc::peer_uid(s, &uid) || !AcceptPeer(uid) || !ipc::set_nonblocking(s) || !AddPeer(s)) {
    ::close(s);
    return 0;
  }
  peers_.back()->uid = uid;  // the channel thread's own field, like the rest of the peer
  OnConnect();
  return 1;
}
