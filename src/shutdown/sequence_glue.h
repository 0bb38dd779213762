// The wxWidgets side of the shutdown sequence: the delay and script timers and the
// script's process. The sequence itself (shutdown_sequence.h) holds no framework objects.
#pragma once

#include <wx/event.h>
#include <wx/timer.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "output/watched_child.h"
#include "shutdown/shutdown_sequence.h"

class SequenceGlue : public wxEvtHandler, private SequenceDriver {
 public:
  enum TimerId { kDelayTimer = 3, kScriptTimer = 4 };
  // A script the sequence let go is killed, with its process group, this long after its
  // own limit at the latest; the current one at its limit, by the sequence.
  static constexpr std::chrono::seconds kLetGoGrace{2};

  explicit SequenceGlue(SequenceHost& host);
  // Stops the timers; every script still running is killed with its group, and its end logged.
  ~SequenceGlue() override;
  SequenceGlue(const SequenceGlue&) = delete;
  SequenceGlue& operator=(const SequenceGlue&) = delete;

  ShutdownSequence& sequence() { return sequence_; }

  // The program started for the Script setting. The setting was tested as a file relative
  // to the working directory, so a bare name must not be looked up on PATH.
  static std::string program_path(const std::string& script);

 private:
  // One start of the script: a child of its own (child_spawn.h) whose end reaches the
  // main thread.
  struct ScriptRun {
    std::unique_ptr<WatchedChild> child;
    std::string path;  // for the log line of its end
    std::time_t started = 0;
    bool rehearsal = false;  // its lines say TEST
    bool reported = false;   // its end was logged (main thread)
  };
  // Main thread, once the watcher has seen the script end.
  void script_ended(ScriptRun* run, const ChildEnd& end);
  void log_end(ScriptRun& run, const ChildEnd& end);

  void start_delay_timer() override;
  void stop_delay_timer() override;
  void start_script_timer() override;
  void stop_script_timer() override;
  bool launch_script(const ScriptLaunch& launch) override;
  void release_script() override;
  void kill_script() override;
  void pause_ms(unsigned long ms) override;

  void on_delay_tick(wxTimerEvent& event);
  void on_script_tick(wxTimerEvent& event);

  wxTimer delay_timer_;
  wxTimer script_timer_;
  // Main thread only. Runs are destroyed only once their end was reported (or with the
  // glue), so the pointer an end carries to the main thread is always good.
  std::unique_ptr<ScriptRun> script_;             // the current script's
  std::vector<std::unique_ptr<ScriptRun>> let_go_;  // earlier ones, until they are over
  ShutdownSequence sequence_;
};
