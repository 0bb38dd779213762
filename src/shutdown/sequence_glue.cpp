/*
 * Gives the shutdown sequence its clocks and its script runner. Two repeating one-second timers
 * forward their ticks to the sequence. launch_script starts the script as a watched child whose
 * end is passed back through the event loop. Only the newest run is current; earlier runs move to
 * let_go_ and stay there until their end is logged and their child is over. On destruction each
 * remaining child is closed, and any end not yet logged is logged.
 */
#include "shutdown/sequence_glue.h"

#include <wx/log.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstring>

#include "helper/clock.h"
#include "logger/log_ops.h"
#include "logger/verdict.h"

namespace {
constexpr int kTickMs = 1000;
}

SequenceGlue::SequenceGlue(SequenceHost& host)
    : delay_timer_(this, kDelayTimer), script_timer_(this, kScriptTimer), sequence_(host, *this) {
  Bind(wxEVT_TIMER, &SequenceGlue::on_delay_tick, this, kDelayTimer);
  Bind(wxEVT_TIMER, &SequenceGlue::on_script_tick, this, kScriptTimer);
}

SequenceGlue::~SequenceGlue() {
  delay_timer_.Stop();
  script_timer_.Stop();
  release_script();
  // The agent stops: nothing it started outlives it. Ends that reach the main thread only
  // after this are never delivered, so they are logged here.
  for (auto& run : let_go_) {
    if (!run->child) continue;
    run->child->close();
    ChildEnd end;
    if (!run->reported && run->child->ended(&end)) log_end(*run, end);
  }
}

std::string SequenceGlue::program_path(const std::string& script) {
  // A bare name runs from the working directory: "halt.sh" becomes "./halt.sh", while
  // "bin/halt.sh" stays as given.
  if (script.find('/') == std::string::npos) return "./" + script;
  return script;
}

void SequenceGlue::log_end(ScriptRun& run, const ChildEnd& end) {
  const wxString test = run.rehearsal ? "TEST: " : "";
  // An exit code is kept as it is and a signal is negated, so a child killed by signal 9 logs -9.
  const int status = end.exited ? end.code : -end.signal;
  wxLogMessage("%s%s", test, to_wide(script_ended_line(run.path, status, clock_now() - run.started)));
  run.reported = true;
}

void SequenceGlue::script_ended(ScriptRun* run, const ChildEnd& end) {
  log_end(*run, end);
  log_debug(wxString(run->rehearsal ? "TEST: " : "") + "Execute script period normally ended");
  // Only the current run's end moves the sequence on; a run already let go is only logged.
  if (run == script_.get()) sequence_.on_script_terminated();
}

void SequenceGlue::start_delay_timer() { delay_timer_.Start(kTickMs, wxTIMER_CONTINUOUS); }
void SequenceGlue::stop_delay_timer() { delay_timer_.Stop(); }
void SequenceGlue::start_script_timer() { script_timer_.Start(kTickMs, wxTIMER_CONTINUOUS); }
void SequenceGlue::stop_script_timer() { script_timer_.Stop(); }

bool SequenceGlue::launch_script(const ScriptLaunch& launch) {
  release_script();
  auto run = std::make_unique<ScriptRun>();
  run->path = launch.path;
  run->started = clock_now();
  run->rehearsal = launch.rehearsal;
  ScriptRun* raw = run.get();
  wxLogMessage("%sScript %s started", launch.rehearsal ? "TEST: " : "", to_wide(launch.path));
  // One program, no splitting at blanks. The end may be reported before this returns; it
  // reaches the sequence from the event loop, never from inside this call.
  ChildSpec spec;
  spec.argv = {program_path(launch.path)};
  spec.env = child_environment(launch.environment);
  int error = 0;
  run->child = WatchedChild::start(
      spec, std::chrono::seconds(launch.limit_seconds) + kLetGoGrace,
      [this, raw](const ChildEnd& end) { CallAfter([this, raw, end] { script_ended(raw, end); }); }, &error);
  if (!run->child) {
    wxLogMessage("%sScript %s could not be started: %s", launch.rehearsal ? "TEST: " : "", to_wide(launch.path),
                 wxString(std::strerror(error)));
    return false;
  }
  script_ = std::move(run);
  return true;
}

void SequenceGlue::release_script() {
  // Earlier scripts that are over, whatever they left included, can go now.
  let_go_.erase(std::remove_if(let_go_.begin(), let_go_.end(),
                               [](const auto& r) { return r->reported && r->child->over(); }),
                let_go_.end());
  // The current run is kept rather than dropped, so its pending end still has a ScriptRun to
  // report into.
  if (script_) let_go_.push_back(std::move(script_));
}

void SequenceGlue::kill_script() {
  if (script_ && script_->child) script_->child->kill_group();
}

void SequenceGlue::pause_ms(unsigned long ms) { wxMilliSleep(ms); }

void SequenceGlue::on_delay_tick(wxTimerEvent&) { sequence_.on_delay_timer(); }
void SequenceGlue::on_script_tick(wxTimerEvent&) { sequence_.on_script_timer(); }
