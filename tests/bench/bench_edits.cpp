// Sends N add-remote requests in a row over one control connection, as a script feeding the
// agent would, and prints how long the answers took. scripts/bench-edits runs it against an
// agent in the sandbox and measures the saves that follow.
//
//   bench_edits N [SOCKET]      SOCKET defaults to /opt/nox/nox.ipc
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ipc/control_client.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_edits N [SOCKET]\n");
    return 2;
  }
  const int n = std::atoi(argv[1]);
  const std::string socket = argc > 2 ? argv[2] : "/opt/nox/nox.ipc";
  ipc::ControlClient client;
  if (client.connect(socket) != ipc::ControlClient::Connect::Ok) {
    std::fprintf(stderr, "bench_edits: cannot connect to %s: %s\n", socket.c_str(), client.error().c_str());
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  int accepted = 0;
  for (int i = 1; i <= n; ++i) {
    std::string answer;
    const std::string body = "request:fn.cluster.add_remote)bench" + std::to_string(i) + ",2993,M,Master";
    if (client.ask(body, answer, 10000) != ipc::ControlClient::Read::Message) {
      std::fprintf(stderr, "bench_edits: no answer to edit %d\n", i);
      return 1;
    }
    if (answer == "response:1") ++accepted;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("edits: %d sent, %d accepted, answered in %.2f s\n", n, accepted, seconds);
  return accepted == n ? 0 : 1;
}
