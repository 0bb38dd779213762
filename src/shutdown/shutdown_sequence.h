// The decision to protect the host and the shutdown sequence that follows it: the
// shutdown delay, the script period and the protective action. Pure logic on the main
// thread; the timers and the script process are driven through SequenceDriver (the
// wxWidgets side lives in sequence_glue.h), so the whole path runs in tests against
// fakes and a fake clock.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "helper/noxconfig.h"
#include "helper/push_sink.h"
#include "output/msg_output.h"
#include "output/notify_event.h"
#include "output/shutter.h"
#include "logger/verdict.h"

// What the sequence needs from the application.
class SequenceHost {
 public:
  virtual ~SequenceHost() = default;
  virtual NOXConfig& config() = 0;
  // Switch the reading of device datagrams off / on (the application's own operations).
  virtual bool stop_comm() = 0;
  virtual void start_comm() = 0;
  // Leave the main loop; the orderly stop follows once the current event is handled.
  virtual void exit_main_loop() = 0;
  // Drop every received datagram still waiting for the main thread.
  virtual void discard_datagrams() = 0;
  virtual PushSink& pusher() = 0;
  // Messages to the logged-in users.
  virtual NOXMsgOutput& users() = 0;
  // The platform commands of the protective action, made for each action and let go once
  // its command has returned.
  virtual std::shared_ptr<NOXShutterUnix> make_shutter() = 0;
  // What the device tree said at the last status read, for the event log; null when unknown.
  // While the delay runs it is read against ShutdownSequence::standing().
  virtual const Verdict* verdict() { return nullptr; }
  // The NotifyCmd hook; never blocks.
  virtual NotifySink& notifier() = 0;
  // Fills remote, cluster and events of `event` with what makes the tree ask for a
  // shutdown now (left empty when nothing does).
  virtual void describe_shutting(NotifyEvent& event) = 0;
};

// The shutdown script to start: one program, with entries ("NAME=value") added to the
// environment children get.
struct ScriptLaunch {
  std::string path;
  std::vector<std::string> environment;
  bool rehearsal = false;  // its trace lines say TEST
  uint32_t limit_seconds = 0;  // MaxScriptTime
};

// Timers and the script process. Both timers tick every 1000 ms until stopped.
class SequenceDriver {
 public:
  virtual ~SequenceDriver() = default;
  virtual void start_delay_timer() = 0;  // ticks call ShutdownSequence::on_delay_timer
  virtual void stop_delay_timer() = 0;
  virtual void start_script_timer() = 0;  // ticks call ShutdownSequence::on_script_timer
  virtual void stop_script_timer() = 0;
  // Lets go of the previous script's process object and starts `path` as one program,
  // without splitting it at blanks. The end of that script (and of no other) is reported
  // through ShutdownSequence::on_script_terminated, possibly before this returns.
  // False when no process could be started.
  virtual bool launch_script(const ScriptLaunch& launch) = 0;
  // Lets go of the last script's process object; a script still running is killed at its
  // limit or when the agent stops, whichever comes first.
  virtual void release_script() = 0;
  // The script's period is over while it still runs: it is killed, with its process group.
  virtual void kill_script() {}
  // Blocks the main thread.
  virtual void pause_ms(unsigned long ms) = 0;
};

class ShutdownSequence {
 public:
  // Reads getShutStatus of the device tree root. The caller decides how to read it
  // consistently with tree edits (jobs already hold tree_mutex; the datagram path does not).
  using StatusReader = std::function<int()>;

  static constexpr std::time_t kSleepQuietSeconds = 15;  // no decision after a Sleep action
  static constexpr unsigned long kResumePauseMs = 2000;   // pause after the host woke up

  ShutdownSequence(SequenceHost& host, SequenceDriver& driver);
  ShutdownSequence(const ShutdownSequence&) = delete;
  ShutdownSequence& operator=(const ShutdownSequence&) = delete;

  // The one place that decides to protect the host, or to cancel during the delay.
  void cluster_shutdown_check(const StatusReader& root_status);

  void enter_shutdown_sequence();
  void start_shutdown_delay();
  void on_delay_timer();
  void restore();

  void run_script();
  void on_script_timer();
  // how: 0 no script was to be run, -1 the configured script cannot be run,
  // 1 a script was started (it may still be running).
  void end_script(int how);
  // The current script's process has ended.
  void on_script_terminated();

  // Announces and runs the configured protective action.
  void shut();
  // The agent is leaving (exit asked for, or the host is powering off): timers stop and
  // from here on no decision, delay, script, message or action starts.
  void stop_for_exit();
  bool finished() const { return finished_; }
  bool exec_protect_action(int action);

  // A shutdown rehearsal runs the sequence as it is configured (with `delay` seconds of
  // delay), announced as TEST, with NOX_TEST=1 for the script, and ends where the
  // protective action would run: it never switches communication off and never acts. A
  // real decision to protect the host ends it and starts the real sequence at once.
  enum class RehearsalStart { Started, RealSequenceRunning, AlreadyRehearsing, NoAction, Stopping };
  RehearsalStart start_rehearsal(uint32_t delay, unsigned long uid);
  // Asked for over the control channel by `uid`: ends a rehearsal at any stage, and a real
  // sequence only during its delay. A cancelled real sequence starts again only once the
  // tree has stopped asking for a shutdown, or a card reports a new shutting event.
  enum class CancelResult { Rehearsal, RealDelay, Committed, Nothing };
  CancelResult cancel(unsigned long uid);
  bool rehearsing() const { return rehearsal_; }
  // A card reported a new shutting event: a cancel made before it no longer holds.
  void note_new_shutting() { cancel_hold_ = false; }

  // The settings were replaced (a reload) while a sequence or a rehearsal runs: it runs on
  // to its end with `previous`, the settings it began with; the new ones apply to the next.
  // Ignored when nothing runs.
  void keep_settings(std::unique_ptr<NOXConfig> previous);

  bool in_sequence() const { return in_sequence_; }
  bool delay_running() const { return delay_running_; }
  bool script_period() const { return script_period_; }
  std::time_t last_sleep_time() const { return last_sleep_time_; }
  int32_t script_left() const { return script_left_; }
  // Seconds of the running shutdown delay still to go, counted as its ticks count them.
  int64_t delay_left() const;
  // While the delay runs (and may be cancelled): what asked for the shutdown at the last
  // decision that found the tree asking. The host reads the tree against it, so that a
  // cancel can say what became of those cards. Null otherwise.
  const Verdict* standing() const { return in_sequence_ && delay_running_ ? &standing_ : nullptr; }

 private:
  // The settings this sequence runs with: those kept across a reload, else the host's.
  NOXConfig& settings();
  // The shortest delay of its own among the events that ask for the shutdown now (the
  // host's verdict), and whose it is; found is false when none has one.
  struct EventCut {
    bool found = false;
    uint32_t seconds = 0;
    int event = -1;
    std::string remote;
  };
  EventCut shortest_event_delay();
  void log_cut(const EventCut& cut);
  // Cuts the running delay to the shortest event delay when that is shorter than what is
  // left; never lengthens it.
  void cut_delay_for_events();
  // The delay is over: the script period follows.
  void end_delay();
  void push(const wxString& text);
  void stop_listening(const char* trace);
  // Back to watching: no timer runs, and communication is on again if this sequence
  // switched it off.
  void leave_sequence();
  // Ends a rehearsal: timers stop, the script is let go; `why` goes to the log and users.
  void end_rehearsal(const std::string& why);
  void log_line(const wxString& text);  // at message level, "TEST: " first in a rehearsal
  void trace(const wxString& text);     // the same as a debug line
  void hook(const char* event, long seconds_left);
  // Tells the logged-in users that the announced `action` was called off; `line` is the
  // event log's line of the cancel.
  void tell_cancel(int action, const std::string& line);

  SequenceHost& host_;
  SequenceDriver& driver_;

  // Main-thread state; no lock.
  bool in_sequence_ = false;
  bool delay_running_ = false;
  bool script_period_ = false;     // the script timer runs
  bool comm_stopped_ = false;      // this sequence switched communication off
  bool launching_ = false;         // inside launch_script
  bool ended_at_launch_ = false;   // the script ended (or failed) while being launched
  bool finished_ = false;          // terminal: power-off issued or exit asked for
  bool rehearsal_ = false;         // the stages run as a rehearsal (in_sequence_ stays false)
  uint32_t rehearsal_delay_ = 0;
  uint32_t opening_delay_ = 0;     // the real sequence's delay: ShutDelay, or cut by an event
  bool cancel_hold_ = false;       // a real sequence was cancelled while the tree asked for it
  std::time_t last_sleep_time_ = 0;
  int32_t delay_length_ = 0;
  std::time_t delay_start_ = 0;
  int64_t delay_ticks_ = 0;
  int32_t script_left_ = 0;
  std::unique_ptr<NOXConfig> kept_settings_;  // see keep_settings
  Verdict standing_;  // what asked for the running sequence at the last decision that saw it asking
};
