#include "shutdown/shutdown_sequence.h"

#include <wx/log.h>

#include "helper/clock.h"
#include "helper/event_delays.h"
#include "helper/msg_helper.h"
#include "helper/script_check.h"
#include "logger/log_ops.h"
#include "model/events.h"
#include "output/msg_output.h"
#include "output/shutter.h"
#include "output/test_messages.h"
#include "service/service_link.h"

ShutdownSequence::ShutdownSequence(SequenceHost& host, SequenceDriver& driver) : host_(host), driver_(driver) {}

// A rehearsal pushes nothing: a user interface would show it as a real countdown.
void ShutdownSequence::push(const wxString& text) {
  if (rehearsal_) return;
  host_.pusher().Advise(text);
  service::status_may_have_changed();
}

NOXConfig& ShutdownSequence::settings() { return kept_settings_ ? *kept_settings_ : host_.config(); }

void ShutdownSequence::keep_settings(std::unique_ptr<NOXConfig> previous) {
  if (!in_sequence_ && !rehearsal_) return;
  // A second reload in the same sequence changes nothing: it runs with what it began with.
  if (!kept_settings_) kept_settings_ = std::move(previous);
}

void ShutdownSequence::log_line(const wxString& text) {
  if (rehearsal_)
    wxLogMessage("TEST: %s", text);
  else
    wxLogMessage("%s", text);
}

void ShutdownSequence::trace(const wxString& text) { log_debug(rehearsal_ ? "TEST: " + text : text); }

void ShutdownSequence::hook(const char* event, long seconds_left) {
  NotifyEvent e;
  e.event = event;
  e.seconds_left = seconds_left;
  e.test = rehearsal_;
  if (!rehearsal_) host_.describe_shutting(e);
  host_.notifier().notify(e);
}

void ShutdownSequence::stop_listening(const char* trace) {
  host_.stop_comm();
  comm_stopped_ = true;
  log_debug(trace);
}

void ShutdownSequence::leave_sequence() {
  driver_.stop_delay_timer();
  if (script_period_) driver_.stop_script_timer();
  in_sequence_ = false;
  delay_running_ = false;
  script_period_ = false;
  kept_settings_.reset();  // the next sequence runs with the settings in force then
  service::status_may_have_changed();
  if (comm_stopped_) {
    comm_stopped_ = false;
    host_.start_comm();
  }
}

void ShutdownSequence::cluster_shutdown_check(const StatusReader& root_status) {
  if (finished_) return;
  const std::time_t now = clock_now();
  // The tree still shows what the cards said before the host slept: give fresh
  // notifications time to arrive. A clock set back after waking would stretch this quiet
  // time until the clock caught up, so it then restarts from the new time.
  if (now < last_sleep_time_) last_sleep_time_ = now;
  if (last_sleep_time_ + kSleepQuietSeconds >= now) return;

  NOXConfig& cfg = settings();
  if (in_sequence_) {
    // Only the delay can be cancelled; once the script period began the host is committed.
    if (!delay_running_) return;
    if (root_status() == Shutting) {
      // What asks for the shutdown now: a cancel later says what became of these cards.
      if (host_.verdict()) standing_ = *host_.verdict();
      cut_delay_for_events();
      return;
    }
    if (cfg.cancel_if()) {
      log_debug("Cluster shutdown check decide to restore from shutdown sequence");
      restore();
    }
    return;
  }

  // Action 0 only reports events; any other value but Shutdown and Sleep could never end
  // in an action, so no sequence is started for it.
  const int action = cfg.action();
  if (action != 1 && action != 2) return;
  const int root = root_status();
  // An operator cancelled while the tree asked for a shutdown: wait until it stops asking.
  if (cancel_hold_ && root == Shutting) return;
  cancel_hold_ = false;
  if (root != Shutting) return;
  // The real thing overrides a rehearsal at any stage, without losing a second.
  if (rehearsal_) end_rehearsal("a real shutdown sequence starts");
  in_sequence_ = true;
  log_debug("Cluster shutdown check decide to enter shutdown sequence");
  standing_ = host_.verdict() ? *host_.verdict() : Verdict{};
  wxLogMessage("%s", to_wide(sequence_started_line(standing_, NOXMsgHelper::action_name_text(action), cfg.shut_delay())));
  enter_shutdown_sequence();
}

void ShutdownSequence::enter_shutdown_sequence() {
  if (finished_) return;
  log_debug("Enter shutdown sequence");
  push("shut_seq:1");
  opening_delay_ = settings().shut_delay();
  const EventCut cut = shortest_event_delay();
  if (cut.found && cut.seconds < opening_delay_) {
    log_cut(cut);
    opening_delay_ = cut.seconds;
  }
  hook(NotifyEvent::kSequenceStarted, static_cast<long>(opening_delay_));
  start_shutdown_delay();
}

ShutdownSequence::EventCut ShutdownSequence::shortest_event_delay() {
  EventCut cut;
  const Verdict* v = host_.verdict();
  if (!v) return cut;
  for (const auto& a : v->asking) {
    const uint32_t own = settings().event_delay(a.event);
    if (own == NOXConfig::kFollowShutDelay || (cut.found && own >= cut.seconds)) continue;
    cut.found = true;
    cut.seconds = own;
    cut.event = a.event;
    cut.remote = a.remote;
  }
  return cut;
}

void ShutdownSequence::log_cut(const EventCut& cut) {
  wxLogMessage("shutdown delay cut to %u s: %s from %s", static_cast<unsigned>(cut.seconds),
               event_delays::event_key(cut.event), to_wide(cut.remote));
}

void ShutdownSequence::cut_delay_for_events() {
  const EventCut cut = shortest_event_delay();
  if (!cut.found) return;
  const int64_t left = delay_left();
  if (static_cast<int64_t>(cut.seconds) >= left) return;  // never lengthened
  log_cut(cut);
  delay_length_ -= static_cast<int32_t>(left - static_cast<int64_t>(cut.seconds));
  push(wxString::Format("shut_seq:2%u", static_cast<unsigned>(cut.seconds)));
  if (cut.seconds == 0) {
    end_delay();
    return;
  }
  host_.users().announce_delay(settings().action(), static_cast<int>(cut.seconds));
}

void ShutdownSequence::start_shutdown_delay() {
  if (finished_) return;
  NOXConfig& cfg = settings();
  const int action = cfg.action();
  const uint32_t delay = rehearsal_ ? rehearsal_delay_ : opening_delay_;
  // Nothing can cut or cancel a Shutdown without a delay: stop listening now. During a
  // delay the cards are heard whatever CancelIf says, so that an event with a shorter delay
  // of its own can cut it. A rehearsal keeps listening, so that a real failure can take over.
  if (!rehearsal_ && action == 1 && delay == 0) stop_listening("Stop commnunication at the beginning of shutdown delay");
  if (delay == 0) {
    run_script();
    return;
  }

  delay_running_ = true;
  if (rehearsal_)
    host_.users().announce_test(test_delay_lines(action, static_cast<long>(delay)));
  else
    host_.users().announce_delay(action, static_cast<int>(delay));
  delay_length_ = static_cast<int32_t>(delay);
  delay_start_ = clock_now();
  delay_ticks_ = 0;
  driver_.start_delay_timer();
}

void ShutdownSequence::on_delay_timer() {
  if (finished_) return;
  if (!delay_running_) return;
  ++delay_ticks_;
  // Counted by the wall clock, because a push may hold a tick for a second. A clock set
  // back must not stretch the delay while the batteries drain, so never count fewer
  // seconds than ticks seen.
  int64_t elapsed = static_cast<int64_t>(clock_now() - delay_start_);
  if (elapsed < delay_ticks_) elapsed = delay_ticks_;
  const int64_t left = static_cast<int64_t>(delay_length_) - elapsed;
  push(wxString::Format("shut_seq:2%lld", static_cast<long long>(left)));
  if (left > 0) return;
  end_delay();
}

void ShutdownSequence::end_delay() {
  if (!rehearsal_ && settings().action() == 1 && !comm_stopped_)
    stop_listening("Stop commnunication at the end of shutdown sequence");
  delay_running_ = false;
  driver_.stop_delay_timer();
  run_script();
}

int64_t ShutdownSequence::delay_left() const {
  int64_t elapsed = static_cast<int64_t>(clock_now() - delay_start_);
  if (elapsed < delay_ticks_) elapsed = delay_ticks_;
  return static_cast<int64_t>(delay_length_) - elapsed;
}

void ShutdownSequence::restore() {
  const int action = settings().action();  // leave_sequence lets go of settings kept for this sequence
  wxLogMessage("Restore from shutdown sequence");
  const std::string line = sequence_cancelled_line(host_.verdict() ? *host_.verdict() : Verdict{});
  wxLogMessage("%s", to_wide(line));
  leave_sequence();
  push("shut_seq:0");
  hook(NotifyEvent::kCancelled, -1);
  tell_cancel(action, line);
}

void ShutdownSequence::tell_cancel(int action, const std::string& line) {
  // The users were told the host goes down; they are told it does not, and why, in the
  // words of the log line without its "Shutdown sequence " ("cancelled: UPS1 restored").
  static const std::string kHead = "Shutdown sequence ";
  host_.users().announce_cancel(action, line.compare(0, kHead.size(), kHead) == 0 ? line.substr(kHead.size()) : line);
}

void ShutdownSequence::run_script() {
  if (finished_) return;
  NOXConfig& cfg = settings();
  const uint32_t max_time = cfg.max_script_time();
  if (!cfg.enable_script() || max_time == 0) {
    end_script(0);
    return;
  }
  const std::string script = cfg.script();
  // The whole setting is one path: a command with arguments is refused here.
  const std::string problem = script_problem(script);
  if (!problem.empty()) {
    log_line(to_wide(problem));
    end_script(-1);
    return;
  }
  const wxString path = to_wide(script);

  launching_ = true;
  ended_at_launch_ = false;
  NotifyEvent about;
  about.event = NotifyEvent::kScript;
  about.seconds_left = static_cast<long>(max_time);
  about.test = rehearsal_;
  if (!rehearsal_) host_.describe_shutting(about);
  const bool started = driver_.launch_script(ScriptLaunch{script, notify_environment(about), rehearsal_, max_time});
  launching_ = false;
  // A script that could not be started ends its period at once, like one that exits at once.
  if (!started) ended_at_launch_ = true;
  trace("Execute script: " + path);
  host_.notifier().notify(about);
  if (rehearsal_)
    host_.users().announce_test(test_script_lines(cfg.action(), static_cast<long>(max_time)));
  else
    host_.users().announce_script(cfg.action(), static_cast<int>(max_time));

  delay_running_ = false;
  script_left_ = static_cast<int32_t>(max_time);
  if (ended_at_launch_) {
    end_script(1);
    return;
  }
  script_period_ = true;
  driver_.start_script_timer();
}

void ShutdownSequence::on_script_timer() {
  if (finished_) return;
  if (!script_period_) return;
  push(wxString::Format("shut_seq:3%u", static_cast<unsigned>(script_left_)));
  if (--script_left_ > 0) return;
  const bool rehearsal = rehearsal_;
  log_line(wxString::Format("Script %s still running at its limit of %us; the protective action follows",
                            to_wide(settings().script()), static_cast<unsigned>(settings().max_script_time())));
  driver_.kill_script();
  end_script(1);
  log_debug(rehearsal ? "TEST: Execute script period forcely ended" : "Execute script period forcely ended");
}

void ShutdownSequence::on_script_terminated() {
  if (launching_) {
    ended_at_launch_ = true;
    return;
  }
  if (!script_period_) return;  // the period is already over; the script outlived it
  end_script(1);
}

void ShutdownSequence::end_script(int how) {
  if (finished_) return;
  if (script_period_) {
    script_period_ = false;
    driver_.stop_script_timer();
  }
  if (how == 0) driver_.release_script();
  if (rehearsal_) {
    // Where the real sequence acts, a rehearsal only says what would happen now.
    const int action = settings().action();
    log_line(to_wide(test_action_log_line(action)));
    host_.users().announce_test(test_action_lines(action));
    hook(NotifyEvent::kProtectiveAction, 0);
    end_rehearsal("done");
    return;
  }
  push("shut_seq:4");
  shut();
}

ShutdownSequence::RehearsalStart ShutdownSequence::start_rehearsal(uint32_t delay, unsigned long uid) {
  if (finished_) return RehearsalStart::Stopping;
  if (in_sequence_) return RehearsalStart::RealSequenceRunning;
  if (rehearsal_) return RehearsalStart::AlreadyRehearsing;
  const int action = settings().action();
  if (action != 1 && action != 2) return RehearsalStart::NoAction;
  rehearsal_ = true;
  rehearsal_delay_ = delay;
  log_line(wxString::Format("shutdown rehearsal started by uid %lu: %s after a delay of %lu s", uid,
                            to_wide(NOXMsgHelper::action_name_text(action)), static_cast<unsigned long>(delay)));
  hook(NotifyEvent::kSequenceStarted, static_cast<long>(delay));
  start_shutdown_delay();
  return RehearsalStart::Started;
}

ShutdownSequence::CancelResult ShutdownSequence::cancel(unsigned long uid) {
  if (finished_) return CancelResult::Committed;  // the host is already being powered off
  if (rehearsal_) {
    end_rehearsal(wxString::Format("cancelled by uid %lu", uid).ToStdString());
    return CancelResult::Rehearsal;
  }
  if (!in_sequence_) return CancelResult::Nothing;
  if (!delay_running_) {
    wxLogMessage("Refused to cancel the shutdown sequence for uid %lu: its delay is over", uid);
    return CancelResult::Committed;
  }
  // Not a restoration: the tree may still ask for a shutdown, so restore()'s lines would mislead.
  const int action = settings().action();
  const std::string line = "Shutdown sequence cancelled over the control channel by uid " + std::to_string(uid);
  wxLogMessage("%s", to_wide(line));
  cancel_hold_ = true;
  leave_sequence();
  push("shut_seq:0");
  hook(NotifyEvent::kCancelled, -1);
  tell_cancel(action, line);
  return CancelResult::RealDelay;
}

void ShutdownSequence::end_rehearsal(const std::string& why) {
  if (!rehearsal_) return;
  driver_.stop_delay_timer();
  if (script_period_) driver_.stop_script_timer();
  // A script still running is let go (never killed), as in a real sequence.
  if (why != "done") driver_.release_script();
  delay_running_ = false;
  script_period_ = false;
  log_line("shutdown rehearsal ended: " + to_wide(why));
  if (why != "done") {
    host_.users().announce_test(test_end_lines(why));
    hook(NotifyEvent::kCancelled, -1);
  }
  rehearsal_ = false;
  if (!in_sequence_) kept_settings_.reset();
}

void ShutdownSequence::stop_for_exit() {
  finished_ = true;
  rehearsal_ = false;
  driver_.stop_delay_timer();
  if (script_period_) driver_.stop_script_timer();
  delay_running_ = false;
  script_period_ = false;
}

void ShutdownSequence::shut() {
  if (finished_) return;
  // Asked for over the control channel during a rehearsal: the real action, not a test.
  if (rehearsal_) end_rehearsal("the protective action was asked for");
  host_.pusher().FlushSequence();
  const int action = settings().action();
  hook(NotifyEvent::kProtectiveAction, 0);
  wxLogMessage("System start %s", to_wide(NOXMsgHelper::action_name_text(action)));
  if (!exec_protect_action(action)) wxLogMessage("Execute protect action failed");
}

bool ShutdownSequence::exec_protect_action(int action) {
  switch (action) {
    case 1: {
      // Whatever is still queued in this tick must not start anything after power-off,
      // and a countdown still running must not tick on.
      stop_for_exit();
      bool ok = false;
      {
        const auto shutter = host_.make_shutter();
        ok = shutter && shutter->shutdown();
      }
      // Leave even when the command failed: the agent stops rather than watch on after
      // it has given up the host.
      host_.exit_main_loop();
      return ok;
    }
    case 2: {
      bool ok = false;
      {
        const auto shutter = host_.make_shutter();
        ok = shutter && shutter->sleep();
      }
      // Whatever arrived around the hibernation describes the time before it.
      driver_.pause_ms(kResumePauseMs);
      host_.discard_datagrams();
      last_sleep_time_ = clock_now();
      if (ok) {
        // Also stops a delay or script period that was still counting (the action can be
        // asked for from the control channel at any time), so the host is not put to sleep
        // a second time when that countdown ends.
        leave_sequence();
        return true;
      }
      wxLogMessage("Sleep fail, system is about to shutdown");
      return exec_protect_action(1);
    }
    default:
      // No action can be taken for this value. Go back to watching (with communication
      // on) rather than stay in a sequence that no longer leads anywhere, which would
      // leave the host unprotected until the agent restarts.
      leave_sequence();
      return false;
  }
}
