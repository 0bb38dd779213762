// Push lag and queue size of the control channel under load: N cards each changing state
// once a period, M clients watching, one push a second per client. Time runs faster by
// --scale (the push spacing and the change period shrink alike), so an hour of load takes
// a minute; every figure is printed in the agent's own seconds.
//
//   bench_push [--cards 1000] [--clients 8] [--period 60] [--query 10] [--scale 50] [--minutes 50]
//
// Lag of a change: from the change until a client has a body of that card at least as
// new (a newer body stands for it: the queue keeps the latest state only). Every card
// also answers a query every --query seconds without news, as the real cards do.
#include <sys/socket.h>
#include <unistd.h>
#include <wx/init.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ipc/control_client.h"
#include "ipc/ipc_server.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Args {
  int cards = 1000, clients = 8;
  double period = 60, query = 10, scale = 50, minutes = 50;
};

std::string card_name(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "card%04d", i);
  return buf;
}

// 16 + 8 + 1 + 6 + 19 bytes: never a whole number of blocks, so every push ends in a zero.
std::string body(int card, int version) {
  return "remote_msg:" + card_name(card) + "(" + std::to_string(100000 + version) + ",0,11111111111111,,";
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1)))];
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    const double v = std::atof(argv[i + 1]);
    if (k == "--cards") a.cards = static_cast<int>(v);
    else if (k == "--clients") a.clients = static_cast<int>(v);
    else if (k == "--period") a.period = v;
    else if (k == "--query") a.query = v;
    else if (k == "--scale") a.scale = v;
    else if (k == "--minutes") a.minutes = v;
  }
  wxInitializer wx;
  char dir[] = "/tmp/noxbench.XXXXXX";
  if (!::mkdtemp(dir)) return 1;
  const std::string path = std::string(dir) + "/nox.ipc";

  IPCServer server;
  if (!server.Create(path)) {
    std::fprintf(stderr, "cannot listen on %s\n", path.c_str());
    return 1;
  }
  IPCConnection& conn = *server.connection();
  const auto spacing = std::chrono::microseconds(static_cast<long>(1e6 / a.scale));
  conn.SetPushSpacing(std::chrono::duration_cast<std::chrono::milliseconds>(spacing));
  auto agent_seconds = [&](Clock::duration d) { return std::chrono::duration<double>(d).count() * a.scale; };

  // changed[card][version]: when that version was made.
  std::vector<std::vector<Clock::time_point>> changed(a.cards);
  std::mutex changed_lock;
  const Clock::time_point t0 = Clock::now();
  const Clock::time_point end = t0 + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(a.minutes * 60 / a.scale));

  std::atomic<bool> stop{false};
  std::vector<std::vector<double>> lags(a.clients);
  std::vector<long> received(a.clients, 0);
  std::vector<std::thread> readers;
  std::atomic<int> started{0};
  for (int c = 0; c < a.clients; ++c) {
    readers.emplace_back([&, c] {
      ipc::ControlClient client;
      if (client.connect(path, 5000) != ipc::ControlClient::Connect::Ok) return;
      std::string answer;
      if (client.ask("start:", answer, 5000) != ipc::ControlClient::Read::Message) return;
      ++started;
      std::vector<int> have(a.cards, -1);  // newest version this client holds
      while (!stop) {
        std::string text;
        if (client.read(text, 200) != ipc::ControlClient::Read::Message) continue;
        const auto at = Clock::now();
        if (text.rfind("push:remote_msg:card", 0) != 0) continue;
        ++received[c];
        const int card = std::atoi(text.c_str() + 20);
        const int version = std::atoi(text.c_str() + 25) - 100000;
        if (card < 0 || card >= a.cards || version <= have[card]) continue;
        std::lock_guard<std::mutex> g(changed_lock);
        for (int v = have[card] + 1; v <= version && v < static_cast<int>(changed[card].size()); ++v)
          lags[c].push_back(agent_seconds(at - changed[card][v]));
        have[card] = version;
      }
    });
  }
  while (started < a.clients && Clock::now() - t0 < std::chrono::seconds(5))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  // Each card changes once a period and answers a query every --query seconds, at random
  // phases; the producer works in steps of one agent second.
  std::mt19937 rng(1);
  std::vector<double> next_change(a.cards), next_query(a.cards);
  std::vector<int> version(a.cards, -1);
  for (int i = 0; i < a.cards; ++i) {
    next_change[i] = std::uniform_real_distribution<double>(0, a.period)(rng);
    next_query[i] = std::uniform_real_distribution<double>(0, a.query)(rng);
  }
  double queued_sum = 0;
  std::size_t queued_max = 0, samples = 0;
  long changes = 0;
  for (double now = 0; Clock::now() < end; now += 1) {
    const auto step_at = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(now / a.scale));
    std::this_thread::sleep_until(step_at);
    for (int i = 0; i < a.cards; ++i) {
      if (now >= next_change[i]) {
        next_change[i] += a.period;
        {
          std::lock_guard<std::mutex> g(changed_lock);
          changed[i].push_back(Clock::now());
        }
        ++version[i];
        ++changes;
        conn.QueuePush(body(i, version[i]));
      } else if (now >= next_query[i] && version[i] >= 0) {
        conn.QueuePush(body(i, version[i]));  // the same state again
      }
      if (now >= next_query[i]) next_query[i] += a.query;
    }
    const std::size_t q = conn.QueuedPushes();
    queued_sum += static_cast<double>(q) / a.clients;
    queued_max = std::max(queued_max, q);
    ++samples;
  }
  stop = true;
  for (auto& t : readers) t.join();

  std::vector<double> all;
  long got = 0;
  for (int c = 0; c < a.clients; ++c) {
    all.insert(all.end(), lags[c].begin(), lags[c].end());
    got += received[c];
  }
  const double delivered = changes ? 100.0 * static_cast<double>(all.size()) / (static_cast<double>(changes) * a.clients) : 0;
  std::printf("%d cards changing once every %.0f s, queried every %.0f s, %d clients, %.0f min at x%.0f\n", a.cards,
              a.period, a.query, a.clients, a.minutes, a.scale);
  std::printf("changes %ld, pushes received %ld (%.2f per client per agent second)\n", changes, got,
              static_cast<double>(got) / a.clients / (a.minutes * 60));
  std::printf("push lag (agent seconds): p50 %.0f, p99 %.0f, max %.0f; changes reaching every client: %.1f %%\n",
              percentile(all, 0.5), percentile(all, 0.99), percentile(all, 1.0), delivered);
  std::printf("queue per client: mean %.0f, max %.0f bodies\n", queued_sum / static_cast<double>(samples ? samples : 1),
              static_cast<double>(queued_max) / a.clients);
  ::unlink(path.c_str());
  ::rmdir(dir);
  return 0;
}
