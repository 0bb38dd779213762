// The agent's UDP endpoint towards the UPS cards: one IPv6 and one IPv4 socket bound to a port
// of the agent's range, a reception cycle for the receiver thread and a send operation for the
// sender thread.
//
// The sockets are set up by bindPort before the threads start and closed only by the
// destructor after they have ended, so receiving and sending share them without a lock.
#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "helper/wake_fd.h"
#include "server/receive_rules.h"

class NOXServer {
 public:
  static constexpr int kFirstPort = 3034;
  static constexpr int kLastPort = 3083;
  static constexpr int kPortCount = kLastPort - kFirstPort + 1;
  static constexpr int kIpv4Tries = 10;       // candidate and the nine ports after it
  static constexpr int kSelectTimeoutMs = 500;
  static constexpr int kWaitForever = -1;
  static constexpr int kRecvTimeoutSec = 3;
  // Datagrams read from one socket in one cycle at most, so a flood cannot hold the loop.
  static constexpr std::size_t kDrainLimit = 1024;
  // Room in each socket's receive buffer for a burst of about a thousand answers.
  static constexpr int kReceiveBuffer = 2 * 1024 * 1024;

  explicit NOXServer(ReceiveSink* sink = nullptr);
  virtual ~NOXServer();
  NOXServer(const NOXServer&) = delete;
  NOXServer& operator=(const NOXServer&) = delete;

  // The socket for IPv4 destinations.
  virtual int getSocket() const;

  // Binds both sockets to the first free port of the range, starting at port (a port outside
  // the range starts at 3034). Returns the bound port, or -1 when none of the range could be
  // bound; port is set to the bound port, or 0.
  int bindPort(int& port);

  // One reception cycle: waits up to timeoutMs (kWaitForever: no limit) until a socket is
  // readable or wake() is called, then reads what is waiting on each readable socket (at
  // most the drain limit each). While reception is off only wake() ends the wait. Returns
  // the number of datagrams read; 0 when reception is off, nothing arrived or the wait was
  // cut short; -1 when the wait itself failed (logged). When at least one datagram was
  // delivered, the sink hears batchDelivered().
  int receiveOnce(int timeoutMs = kSelectTimeoutMs);

  // Ends the current (or the next) wait of receiveOnce. Any thread.
  void wake() { wake_.signal(); }
  // False when no wake-up descriptor could be made: then only a time-out ends a wait.
  bool canWake() const { return wake_.ok(); }

  // Sends one datagram to the first address of ai. Returns the bytes sent, or -1.
  int sendTo(const addrinfo* ai, const unsigned char* bytes, std::size_t len);

  // Switches reception on or off and wakes the receiver so that it waits on the new set.
  void setEnabled(bool on) {
    enabled_.store(on);
    wake();
  }
  bool isEnabled() const { return enabled_.load(); }
  // Must be set before the receiver thread starts.
  void setSink(ReceiveSink* sink) { sink_ = sink; }

  int port() const { return port_; }
  int ipv6Socket() const { return sockets_[0]; }
  int ipv4Socket() const { return sockets_[1]; }
  // True when the IPv6 socket also takes IPv4 traffic (no IPv4 socket could be bound).
  bool ipv6TakesIpv4() const { return v6_dual_; }

  // For measurements only: 1 reads a single datagram per socket per cycle.
  void setDrainLimit(std::size_t n) { drain_limit_ = n ? n : 1; }

  // "socket error, errno: " with errno in decimal, a blank and the system's text for it.
  static std::string socketErrorText();

 protected:
  // Creates an unbound datagram socket of the family; -1 on failure. A seam for tests that
  // need one family to be missing.
  virtual int makeSocket(int family);

  std::vector<int> sockets_;  // [0] IPv6, [1] IPv4; -1 = none

 private:
  void closeSockets();
  bool bindIpv6(const addrinfo* ai, bool v6only);
  void bindIpv4(const addrinfo* ai, int candidate);
  void tuneReceiving(int s);
  // Reads up to the drain limit from s; adds the datagrams delivered to the sink to queued.
  int drain(int s, int& queued);

  ReceiveSink* sink_;
  int port_ = 0;
  bool v6_dual_ = false;
  std::atomic<bool> enabled_{true};  // reception switch
  std::size_t drain_limit_ = kDrainLimit;
  WakeFd wake_;
};

class NOXServerUnix : public NOXServer {
 public:
  explicit NOXServerUnix(ReceiveSink* sink = nullptr) : NOXServer(sink) {}
  ~NOXServerUnix() override = default;
  // The IPv4 socket, or the IPv6 one when there is no IPv4 socket.
  int getSocket() const override;
};
