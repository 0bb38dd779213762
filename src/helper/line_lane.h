// One output that may be slow or stuck (a log file, syslog, standard error, the service
// manager's socket), behind a bounded queue and a thread of its own, so that whoever hands
// it a line never waits for its reader.
//
// Lines are written in the order they were posted. When the queue is full a line is
// dropped and counted, and so is every line after it until the writer has written all that
// was queued; the writer is then handed one note (its own text, from the count) that says
// how many lines it lost, right where they are missing. A line posted with a key replaces a
// line of the same key still waiting, so a reader that is behind gets the newest state and
// not every step to it.
//
// The writer may block for as long as its reader likes. Stopping gives it a limit to write
// what is left; a writer still blocked then is left behind: its thread is detached and keeps
// what it uses alive (the writer is a shared function object), and ends with the process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

struct LaneLine {
  LaneLine() = default;
  LaneLine(std::string t, int p = 0, std::string k = std::string())
      : text(std::move(t)), priority(p), key(std::move(k)) {}

  std::string text;
  int priority = 0;  // for the writer; syslog's priority where it matters
  std::string key;   // non-empty: replaces a waiting line with the same key
};

class LineLane {
 public:
  using Writer = std::function<void(const LaneLine& line)>;
  // The note for `dropped` lost lines, or an empty text for none.
  using DropNote = std::function<LaneLine(unsigned long dropped)>;

  struct Limits {
    std::size_t lines = 1024;
    std::size_t bytes = 256 * 1024;
  };

  LineLane(std::string name, Writer writer, DropNote note, Limits limits);
  LineLane(std::string name, Writer writer, DropNote note) : LineLane(std::move(name), std::move(writer), std::move(note), Limits{}) {}
  ~LineLane();  // stop(kStopLimit)
  LineLane(const LineLane&) = delete;
  LineLane& operator=(const LineLane&) = delete;

  static constexpr std::chrono::milliseconds kStopLimit{1000};

  // Starts the thread (named `name` for ps and top). Posting before start queues.
  void start();
  // Never waits for the writer. False when the line was dropped (or the lane is stopped).
  bool post(LaneLine line);
  // Waits until every line posted so far has been written, at most `limit`; true when so.
  bool drain(std::chrono::milliseconds limit);
  // Lets the writer finish what is queued within `limit`, then ends the thread, or leaves
  // it behind when the writer is still blocked. Nothing is queued afterwards. Safe twice.
  void stop(std::chrono::milliseconds limit = kStopLimit);
  bool running() const;

  // Lines dropped since the start, and lines written (notes included).
  unsigned long dropped() const;
  unsigned long written() const;

 private:
  struct State;
  static void run(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

// 1998 -> "1,998", as the counts of held-back and dropped lines are written.
std::string with_thousands(unsigned long n);
