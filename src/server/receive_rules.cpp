#include "server/receive_rules.h"

#include <netdb.h>

#include <atomic>
#include <cstring>

#include "helper/clock.h"
#include "logger/log_ops.h"
#include "server/datagram.h"

using namespace datagram;

namespace {

// The receiver's per-datagram trace lines, at most this many a second: in debug mode a flood
// must not turn into a flood of log records held for the main thread.
constexpr int kTraceLinesPerSecond = 20;

bool trace_allowed() {
  if (!debug_mode.load(std::memory_order_relaxed)) return false;  // a flood must not pay for the texts
  static std::atomic<long long> second{0};
  static std::atomic<int> used{0};
  const long long now = static_cast<long long>(clock_now());
  if (second.exchange(now) != now) used.store(0);
  return used.fetch_add(1) < kTraceLinesPerSecond;
}

void log_unknown(const sockaddr* from, socklen_t fromlen) {
  if (!trace_allowed()) return;
  // Room for any numeric IPv6 text with an interface scope: a short buffer would fail the
  // conversion and leave the line without its host.
  char host[NI_MAXHOST] = "";
  char serv[NI_MAXSERV] = "";
  if (!from || getnameinfo(from, fromlen, host, sizeof host, serv, sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    host[0] = '\0';
    serv[0] = '\0';
  }
  log_debug(wxString::Format("Receive data from unknown host: %s:%s", host, serv));
}

}  // namespace

Intake take_datagram(ReceiveSink& sink, const sockaddr* from, socklen_t fromlen, const unsigned char* buf,
                     std::size_t n) {
  if (n == 0 || !buf) return Intake::Empty;
  if (n > kMaxRead) n = kMaxRead;

  RemotePtr remote = sink.lookupSender(from);
  if (!remote) {
    log_unknown(from, fromlen);
    return Intake::UnknownSender;
  }
  // Any datagram from the card's address shows the card is alive, well-formed or not.
  remote->lastRecvTime = clock_now();
  if (!has_marks(buf, n)) return Intake::Malformed;

  RemotePayload p;
  p.remote = remote;
  p.len = static_cast<uint32_t>(n - kMarkSize);
  std::memcpy(p.data, buf + kMarkSize, p.len);
  if (!sink.accept(p)) return Intake::Refused;
  sink.deliver(std::move(p));
  if (trace_allowed()) log_debug(wxString::Format("Receive remote %s package", to_wide(remote->name)));
  return Intake::Queued;
}
