#include "noxservice_app.h"

#include <wx/filefn.h>
#include <wx/log.h>

#include <cerrno>
#include <cstring>

#include "app_links.h"
#include "config_reload.h"
#include "helper/atomic_file.h"
#include "helper/clock.h"
#include "helper/cfg_helper.h"
#include "helper/script_check.h"
#include "ipc/push_bodies.h"
#include "ipc/nox_ipc_server.h"
#include "logger/log_ops.h"
#include "logger/noxlogger.h"
#include "output/wall_command.h"
#include "output/notify_hook.h"
#include "output/wall_dispatch.h"
#include "notify_cause.h"
#include "remote_msg.h"
#include "send_thread.h"
#include "sender.h"
#include "sequence_glue.h"
#include "server/comm_thread.h"
#include "server/noxserver.h"
#include "signals.h"

wxBEGIN_EVENT_TABLE(NOXServiceApp, wxAppConsole)
  EVT_TIMER(NOXServiceApp::kJobRetryTimer, NOXServiceApp::on_job_retry)
  EVT_TIMER(NOXServiceApp::kReportTimer, NOXServiceApp::on_report_timer)
  EVT_TIMER(NOXServiceApp::kSaveTimer, NOXServiceApp::on_save_timer)
wxEND_EVENT_TABLE()

NOXServiceApp::NOXServiceApp()
    : links_(new AppLinks(*this)),
      resolver_(new Resolver),
      notify_hook_(new NotifyHook([](const std::string& line) { wxLogMessage("%s", to_wide(line)); })),
      // CallAfter is safe from any thread: it queues the call and wakes the event loop.
      wake_gate_([this] { CallAfter(&NOXServiceApp::on_wake); }),
      job_retry_timer_(this, kJobRetryTimer),
      report_timer_(this, kReportTimer),
      save_timer_(this, kSaveTimer),
      job_queue_([this] { wake_main_loop(); }) {}

NotifySink& NOXServiceApp::notifier() { return *notify_hook_; }

NOXServiceApp::~NOXServiceApp() {
  set_wall_dispatch(nullptr);
  wall_.reset();
  sequence_.reset();
  notify_hook_->stop();
  wxMutexLocker tree(tree_mutex);
  model_.reset();
  cfg_.reset();
  server_.reset();
}

void NOXServiceApp::OnInitCmdLine(wxCmdLineParser& parser) {
  // Only the debug switch: the framework's own options (help, verbose) are not offered.
  parser.AddSwitch("d", "debug", "run this software at debug mode to see the trace in log file");
}

bool NOXServiceApp::OnCmdLineParsed(wxCmdLineParser& parser) {
  if (parser.Found("d")) debug_mode = true;
  return true;
}

bool NOXServiceApp::OnCmdLineError(wxCmdLineParser&) { return false; }
bool NOXServiceApp::OnCmdLineHelp(wxCmdLineParser&) { return false; }

Cluster* NOXServiceApp::model() const {
  wxASSERT(model_);
  return model_.get();
}

NOXConfig* NOXServiceApp::cfg() const {
  wxASSERT(cfg_);
  return cfg_.get();
}

bool NOXServiceApp::OnInit() {
  if (!wxAppConsole::OnInit()) return false;
  // First, while nothing needs undoing: without them SIGTERM and SIGHUP would go unheard.
  if (!route_signals_to_main_loop(*this, [] { static_cast<NOXServiceApp*>(GetInstance())->handle_signals(); }))
    return false;
  base_dir_ = wxGetCwd() + "/";
  logger_ = new NOXLogger(wxLog::GetActiveTarget(), to_narrow(base_dir_ + "Noxguard.txt"));
  wxLog::SetActiveTarget(logger_);

  remove_stale_saves();
  if (!reload_config()) {
    release_logger();
    return false;
  }
  sequence_.reset(new SequenceGlue(*links_));

  ipc_server_.reset(new NOXIPCServer(*links_));
  if (!ipc_server_->Create(wxString(kControlSocket))) {
    const int why = errno;
    wxLogError("Create control channel server failed: %s: %s", kControlSocket,
               why ? wxString(std::strerror(why)) : wxString("cannot listen"));
    abandon_start();
    return false;
  }
  push_relay_.set_target(ipc_server_.get());

  rebuild_query_block();

  server_.reset(new NOXServerUnix(links_.get()));
  int port = static_cast<int>(cfg_->server_udp_port());
  server_->bindPort(port);
  {
    wxMutexLocker tree(tree_mutex);
    const bool port_moved = cfg_->server_udp_port() != static_cast<uint32_t>(port);
    cfg_->set_server_udp_port(static_cast<uint32_t>(port));
    // A file that loaded whole and names the bound port has nothing new to record.
    if (port_moved || start_save_needed_) {
      if (start_file_incomplete_) NOXCfgHelper::keep_backup(base_dir_);
      save_config_job();
    }
  }
  if (port == 0) {
    wxLogError("Create communication server failed");
    abandon_start();
    return false;
  }
  wxLogMessage("Noxguard bind udp port %u", static_cast<unsigned>(port));

  if (!start_threads()) return false;
  wall_.reset(new WallDispatch(wall_broadcast));
  wall_->start();
  set_wall_dispatch(wall_.get());
  notify_hook_->start();
  start_comm();
  // A signal that came before the framework's handlers were in place raised only its flag.
  CallAfter(&NOXServiceApp::handle_signals);
  wxLogMessage("Noxguard start successful");
  return true;
}

bool NOXServiceApp::start_threads() {
  wxMutexLocker lock(thread_lock_);
  comm_thread_ = new CommThread(server_.get());
  if (comm_thread_->Create() != wxTHREAD_NO_ERROR) {
    wxLogError("Create communication thread failed");
  } else if (comm_thread_->Run() != wxTHREAD_NO_ERROR) {
    wxLogError("Run communication thread failed");
  } else {
    sender_.reset(new Sender(*links_, watch_table_, *resolver_));
    send_thread_ = new SendThread(*sender_, [this] { return model_.get(); }, push_relay_);
    const char* failure = nullptr;
    if (send_thread_->Create() != wxTHREAD_NO_ERROR)
      failure = "Create send thread failed";
    else if (send_thread_->Run() != wxTHREAD_NO_ERROR)
      failure = "Run send thread failed";
    if (!failure) return true;
    delete send_thread_;
    send_thread_ = nullptr;
    wxLogError(failure);
    // No OnExit follows a failed start: the receiver must not outlive the endpoint it reads.
    comm_thread_->stop();
    delete comm_thread_;
    comm_thread_ = nullptr;
    abandon_start();
    return false;
  }
  delete comm_thread_;
  comm_thread_ = nullptr;
  abandon_start();
  return false;
}

void NOXServiceApp::abandon_start() {
  // No OnExit follows a failed start, and the application's members go in declaration
  // order: the control thread must be stopped here, before it can reach anything freed.
  push_relay_.set_target(nullptr);
  ipc_server_.reset();
  release_logger();
}

void NOXServiceApp::stop_threads() {
  // Both loops end within one pause; stop() waits for each.
  wxMutexLocker lock(thread_lock_);
  if (comm_thread_) {
    comm_thread_->stop();
    delete comm_thread_;
    comm_thread_ = nullptr;
  }
  if (send_thread_) {
    send_thread_->stop();
    delete send_thread_;
    send_thread_ = nullptr;
  }
}

int NOXServiceApp::OnExit() {
  job_retry_timer_.Stop();
  report_timer_.Stop();
  save_timer_.Stop();
  save_if_dirty();  // edits not saved yet
  stop_comm();
  push_relay_.set_target(nullptr);
  ipc_server_.reset();
  sequence_.reset();  // a still running script is let go, not killed
  stop_threads();
  // What is still queued for the logged-in users goes out, briefly bounded.
  set_wall_dispatch(nullptr);
  if (wall_) wall_->stop();
  notify_hook_->stop();
  {
    wxMutexLocker tree(tree_mutex);
    wxMutexLocker addr(addr_lock_);
    address_book_.clear();
    model_.reset();
    cfg_.reset();
  }
  server_.reset();
  wxLogMessage("User exit Noxguard");
  release_logger();
  return 0;
}

void NOXServiceApp::start_comm() {
  wxASSERT(server_);
  if (server_) server_->setEnabled(true);
}

bool NOXServiceApp::stop_comm() {
  wxASSERT(server_);
  if (server_) server_->setEnabled(false);
  return true;
}

bool NOXServiceApp::reload_config() {
  const bool at_start = !model_;
  auto cfg = std::make_unique<NOXConfig>();
  std::shared_ptr<Cluster> root = std::make_shared<Non_Cluster>("", nullptr);
  CfgLoadReport report;
  ReloadPlan plan;
  {
    wxLogNull quiet;  // nothing, the loader included, reaches the event log meanwhile
    // New objects, seen by no other thread until they are swapped in below.
    NOXCfgHelper::load(cfg.get(), root.get(), base_dir_, report);
    plan = plan_reload(at_start, report);
    if (plan.use_defaults) {
      cfg = std::make_unique<NOXConfig>();
      root = std::make_shared<Non_Cluster>("", nullptr);
    }
    if (plan.use_loaded || plan.use_defaults) {
      wxMutexLocker tree(tree_mutex);
      wxMutexLocker addr(addr_lock_);
      if (plan.keep_rejected) NOXCfgHelper::preserve_rejected(base_dir_);
      if (plan.write_defaults) NOXCfgHelper::save(cfg.get(), root.get(), base_dir_);
      if (plan.use_loaded) NOXCfgHelper::apply_events(report);
      cfg_.swap(cfg);
      model_.swap(root);
      notify_hook_->set_command(cfg_->notify_cmd());
      if (sender_) sender_->resetSchedule();
      address_book_.rebuild(*model_);
    }
  }
  if (!at_start) {
    // The file is the truth again: an edit still waiting for its save is not written over
    // a file the reload refused, which stays as the user left it.
    wxMutexLocker tree(tree_mutex);
    config_dirty_ = false;
  }
  if (plan.use_loaded || plan.use_defaults) poke_sender();  // a new tree: resolve and query it now
  if (at_start) {
    // Defaults just written hold the default port; a loaded file is rewritten only when
    // its load left something out (or, below in OnInit, when the port moved).
    start_save_needed_ = plan.use_loaded && !report.problems.empty();
    start_file_incomplete_ = plan.use_loaded && !report.problems.empty();
  }
  switch (plan.level) {
    case ReloadPlan::Level::Error: wxLogError("%s", to_wide(plan.line)); break;
    case ReloadPlan::Level::Warning: wxLogWarning("%s", to_wide(plan.line)); break;
    case ReloadPlan::Level::Message: wxLogMessage("%s", to_wide(plan.line)); break;
    case ReloadPlan::Level::None: break;
  }
  if (!plan.use_loaded) return !plan.stop_start;
  for (const auto& line : problem_lines(report)) wxLogWarning("%s", to_wide(line));
  {
    wxMutexLocker tree(tree_mutex);
    const std::string script = cfg_->script();
    if (cfg_->enable_script() || !script.empty()) {
      const std::string problem = script_problem(script);
      if (!problem.empty()) wxLogMessage("%s", to_wide(problem));
    }
    if (!at_start) wxLogMessage("%s", to_wide(reload_summary(*cfg_, *model_)));
  }
  return true;
}

bool NOXServiceApp::save_config_job(bool repeat_quietly) {
  std::string why;
  bool saved = false;
  {
    wxLogNull quiet;  // the XML library's own messages
    saved = NOXCfgHelper::save(cfg_.get(), model_.get(), base_dir_, &why);
  }
  if (saved) {
    config_dirty_ = false;
    if (save_failing_) wxLogMessage("%s saved again", NOXCfgHelper::kFileName);
    save_failing_ = false;
    return true;
  }
  // A tick that retries logs only the first failure of a run, so the log is not flooded.
  if (!(repeat_quietly && save_failing_)) wxLogError("Save %s failed: %s", NOXCfgHelper::kFileName, to_wide(why));
  save_failing_ = true;
  return false;
}

bool NOXServiceApp::config_dirty() const {
  wxMutexLocker tree(tree_mutex);
  return config_dirty_;
}

void NOXServiceApp::on_save_timer(wxTimerEvent&) {
  // A save that failed (full or read-only disk) is tried again, even if nothing else wakes the loop.
  if (save_if_dirty()) save_timer_.StartOnce(kSaveRetryMs);
}

bool NOXServiceApp::save_if_dirty() {
  wxMutexLocker tree(tree_mutex);
  if (config_dirty_ && model_ && cfg_) save_config_job(true);
  return config_dirty_;
}

void NOXServiceApp::remove_stale_saves() {
  const std::string path = to_narrow(base_dir_) + NOXCfgHelper::kFileName;
  int removed = remove_stale_temps(path);
  const std::string target = link_target(path);
  if (!target.empty() && target != path) removed += remove_stale_temps(target);
  if (removed > 0) wxLogMessage("Removed %d temporary file(s) left by an interrupted save", removed);
}

void NOXServiceApp::ExitMainLoop() {
  exiting_ = true;
  if (sequence_) sequence_->sequence().stop_for_exit();
  wxAppConsole::ExitMainLoop();
}

void NOXServiceApp::rebuild_query_block() {
  build_query_block(cfg_->alias(), query_block_);
  log_debug(query_block_log_text(query_block_));
}

void NOXServiceApp::publish_addresses() {
  if (model_) address_book_.rebuild(*model_);
}

void NOXServiceApp::post_job(Job job) { job_queue_.post(std::move(job)); }

void NOXServiceApp::run_jobs() {
  if (job_queue_.size() == 0) return;
  if (!job_queue_.run(tree_mutex)) {
    // Nothing else would wake us when the holder lets go.
    if (!job_retry_timer_.IsRunning()) job_retry_timer_.StartOnce(kJobRetryMs);
    return;
  }
  // Control commands that edit the tree post a job: the sender must see the new remotes.
  poke_sender();
}

void NOXServiceApp::poke_sender() {
  wxMutexLocker lock(thread_lock_);
  if (send_thread_) send_thread_->poke();
}

void NOXServiceApp::check_remote_msg() {
  std::vector<RemotePayload> payloads = datagram_queue_.take_all();
  if (payloads.empty()) return;
  log_debug("===have check_remote_msg");
  {
    wxMutexLocker tree(tree_mutex);
    RemoteMsgContext ctx{*model_, *cfg_, sequence_ && sequence_->sequence().in_sequence(), pusher(),
                         [](const Remote& r) { return to_wide(remote_info_text(r)); }, notify_hook_.get(),
                         [this] {
                           if (sequence_) sequence_->sequence().note_new_shutting();
                         }};
    handle_remote_payloads(payloads, ctx);
  }
  cluster_shutdown_check(false);
}

void NOXServiceApp::cluster_shutdown_check(bool tree_held) {
  if (!sequence_) return;
  sequence_->sequence().cluster_shutdown_check([this, tree_held] {
    // What is Shutting is noted with the status, under the same lock, for the hook and script.
    const auto read = [this] {
      shutting_cause_ = NotifyEvent();
      describe_shutting(*model_, shutting_cause_);
      return model_->getShutStatus();
    };
    if (tree_held) return read();
    wxMutexLocker tree(tree_mutex);
    return read();
  });
}

ShutdownSequence* NOXServiceApp::shutdown_sequence() { return sequence_ ? &sequence_->sequence() : nullptr; }

void NOXServiceApp::shut() {
  if (sequence_) sequence_->sequence().shut();
}

void NOXServiceApp::release_logger() {
  // The logger puts the previous target back when it goes.
  delete logger_;
  logger_ = nullptr;
}

void NOXServiceApp::flush_log() {
  // Records logged on other threads wait in the framework until the main thread flushes.
  // The framework wakes the main loop for each such record and flushes whenever the loop
  // goes idle; flushing here as well writes them before anything this wake-up logs later.
  wxLog::FlushActive();
}

void NOXServiceApp::on_wake() {
  // Requests from here on schedule another wake-up: whatever arrives while this one works
  // is handled by the next.
  wake_gate_.opened();
  handle_work();
}

void NOXServiceApp::handle_work() {
  // Jobs still run after an exit request: decisions and actions among them find the
  // sequence finished, and edits only mark the file for the save below.
  run_jobs();
  if (!exiting_) check_remote_msg();
  // Edits in a burst wake the loop once each: their saves wait a moment and go as one.
  if (!save_timer_.IsRunning() && config_dirty()) save_timer_.StartOnce(kSaveDelayMs);
  // A burst is told as one line a moment after it began, not one line for its first datagram.
  if (!report_timer_.IsRunning() && held_back_pending()) report_timer_.StartOnce(kReportFirstMs);
  flush_log();
}

bool NOXServiceApp::held_back_pending() const { return drop_tally_.pending() || (wall_ && wall_->pending()); }

void NOXServiceApp::on_report_timer(wxTimerEvent&) {
  const std::time_t now = clock_now();
  if (wall_) wall_->tick(now);
  const wxString dropped = drop_tally_.take_report(now);
  if (!dropped.empty()) wxLogMessage("%s", dropped);
  // Counts still waiting for their minute must be told even if nothing else wakes the loop;
  // the timer runs only while there is something to tell.
  if (held_back_pending()) report_timer_.StartOnce(kReportPollMs);
}

void NOXServiceApp::on_job_retry(wxTimerEvent&) { handle_work(); }

void NOXServiceApp::handle_signals() {
  if (take_reload_request()) reload_config();
  if (take_terminate_request()) ExitMainLoop();
}
