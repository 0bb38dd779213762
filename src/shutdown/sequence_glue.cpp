#include "shutdown/sequence_glue.h"

#include <wx/log.h>
#include <wx/utils.h>

#include "helper/clock.h"
#include "logger/log_ops.h"
#include "logger/verdict.h"

namespace {
constexpr int kTickMs = 1000;
}

NOXScriptCallback::NOXScriptCallback(SequenceGlue* owner, const std::string& path, bool rehearsal)
    : wxProcess(static_cast<wxEvtHandler*>(nullptr), -1),
      owner_(owner),
      path_(path),
      started_(clock_now()),
      rehearsal_(rehearsal) {}

void NOXScriptCallback::OnTerminate(int, int status) {
  const wxString test = rehearsal_ ? "TEST: " : "";
  wxLogMessage("%s%s", test, to_wide(script_ended_line(path_, status, clock_now() - started_)));
  log_debug(test + "Execute script period normally ended");
  ended_ = true;
  if (owner_) {
    reporting_ = true;
    owner_->script_ended(this);
    reporting_ = false;
  }
  if (!owner_) delete this;
}

void NOXScriptCallback::release() {
  owner_ = nullptr;
  if (ended_ && !reporting_) delete this;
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
}

std::string SequenceGlue::program_path(const std::string& script) {
  if (script.find('/') == std::string::npos) return "./" + script;
  return script;
}

void SequenceGlue::script_ended(NOXScriptCallback* process) {
  if (process == script_process_) sequence_.on_script_terminated();
}

void SequenceGlue::start_delay_timer() { delay_timer_.Start(kTickMs, wxTIMER_CONTINUOUS); }
void SequenceGlue::stop_delay_timer() { delay_timer_.Stop(); }
void SequenceGlue::start_script_timer() { script_timer_.Start(kTickMs, wxTIMER_CONTINUOUS); }
void SequenceGlue::stop_script_timer() { script_timer_.Stop(); }

wxEnvVariableHashMap SequenceGlue::script_environment(const std::vector<std::string>& added) {
  wxEnvVariableHashMap env;
  wxGetEnvMap(&env);
  for (const auto& entry : added) {
    const auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    env[to_wide(entry.substr(0, eq))] = to_wide(entry.substr(eq + 1));
  }
  return env;
}

bool SequenceGlue::launch_script(const ScriptLaunch& launch) {
  release_script();
  auto* process = new NOXScriptCallback(this, launch.path, launch.rehearsal);
  script_process_ = process;
  // One program, no splitting at blanks; the end may be reported before wxExecute returns.
  const std::string program = program_path(launch.path);
  const char* argv[] = {program.c_str(), nullptr};
  wxLogMessage("%sScript %s started", launch.rehearsal ? "TEST: " : "", to_wide(launch.path));
  wxExecuteEnv env;
  env.env = script_environment(launch.environment);
  if (wxExecute(argv, wxEXEC_ASYNC, process, &env) == 0) {
    process->mark_not_started();
    return false;
  }
  return true;
}

void SequenceGlue::release_script() {
  NOXScriptCallback* process = script_process_;
  script_process_ = nullptr;
  if (process) process->release();
}

void SequenceGlue::pause_ms(unsigned long ms) { wxMilliSleep(ms); }

void SequenceGlue::on_delay_tick(wxTimerEvent&) { sequence_.on_delay_timer(); }
void SequenceGlue::on_script_tick(wxTimerEvent&) { sequence_.on_script_timer(); }
