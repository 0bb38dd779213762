/*
 * Carries one start outcome from the detached agent to the waiting starter over a pipe: "0\n" for
 * success, or "1", a one-line reason and a newline for failure. The agent side keeps the write end
 * and the reported flags in globals, so the first report wins and closes the pipe. The starter
 * polls the read end against a deadline and gathers bytes until a whole line arrives.
 */
#include "service/start_report.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace service {

namespace {

int g_pipe = -1;         // write end; main thread only
const char* g_stderr_prog = nullptr;
bool g_reported = false;
bool g_succeeded = false;

void write_and_close(const std::string& bytes) {
  if (g_pipe < 0) return;
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(g_pipe, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the starter is gone: nobody to tell
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(g_pipe);
  g_pipe = -1;
}

}  // namespace

std::string start_message(bool ok, const std::string& why) {
  if (ok) return "0\n";
  std::string line = why;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  return "1" + line + "\n";
}

int read_start_message(const std::string& bytes, std::string& why) {
  const size_t end = bytes.find('\n');
  if (bytes.empty() || end == std::string::npos) return -1;
  if (bytes[0] == '0') return 0;
  // Any first character other than '0' counts as a failure; the reason is the text between it and
  // the newline.
  why = bytes.substr(1, end - 1);
  return 1;
}

void set_start_pipe(int fd) { g_pipe = fd; }
void set_stderr_prog(const char* prog) { g_stderr_prog = prog; }

void report_started() {
  if (g_reported) return;
  g_reported = true;
  g_succeeded = true;
  write_and_close(start_message(true, ""));
}

void report_start_failed(const std::string& why) {
  if (g_reported) return;
  g_reported = true;
  // In the foreground there is no pipe, so the reason is printed here and write_and_close does
  // nothing.
  if (g_pipe < 0 && g_stderr_prog) std::fprintf(stderr, "%s: %s\n", g_stderr_prog, why.c_str());
  write_and_close(start_message(false, why));
}

bool start_reported() { return g_reported; }
bool start_succeeded() { return g_succeeded; }

int wait_for_start(int fd, const char* prog, int seconds) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::seconds(seconds);
  std::string bytes;
  std::string why;
  for (;;) {
    const int result = read_start_message(bytes, why);
    if (result == 0) return 0;
    if (result == 1) {
      std::fprintf(stderr, "%s: %s\n", prog, why.c_str());
      return 1;
    }
    // Recomputed on each turn, so a poll interrupted by a signal does not stretch the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left <= 0) {
      std::fprintf(stderr, "%s: the agent did not report its start within %d seconds; see its event log\n", prog,
                   seconds);
      return 1;
    }
    struct pollfd p {fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) continue;  // time is up: said above on the next turn
    char buf[512];
    const ssize_t got = n < 0 ? -1 : ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    // A read of 0 means the agent closed its end without a whole message; a poll or read error
    // counts the same.
    if (got <= 0) {
      std::fprintf(stderr, "%s: the agent ended before it was running; see its event log\n", prog);
      return 1;
    }
    bytes.append(buf, static_cast<size_t>(got));
  }
}

}  // namespace service
