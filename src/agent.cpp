#include "agent.h"

#include <wx/filefn.h>
#include <wx/log.h>

#include <cerrno>
#include <cstring>

#include "app_links.h"
#include "config_reload.h"
#include "helper/atomic_file.h"
#include "helper/clock.h"
#include "helper/close_on_exec.h"
#include "helper/cfg_helper.h"
#include "helper/script_check.h"
#include "ipc/main_thread_read.h"
#include "ipc/push_bodies.h"
#include "ipc/nox_ipc_server.h"
#include "logger/log_ops.h"
#include "logger/noxlogger.h"
#include "server/notify_cause.h"
#include "output/notify_hook.h"
#include "output/wall_command.h"
#include "sender/send_thread.h"
#include "sender/sender.h"
#include "server/comm_thread.h"
#include "server/noxserver.h"
#include "server/remote_msg.h"
#include "shutdown/sequence_facts.h"
#include "shutdown/sequence_glue.h"
#include "service/notify.h"
#include "service/service_link.h"
#include "service_state.h"
#include "logger/log_copies.h"
#include "signals.h"

namespace {

// After keep_known_remotes, the running tree holds only what the file dropped or changed: a
// changed card starts its watch afresh once resolved, a dropped one is no longer watched.
void forget_removed_watches(const Cluster& running, const Cluster& loaded, WatchTable& watches) {
  for (const auto& child : running.children) {
    if (!child->isRemote())
      forget_removed_watches(static_cast<const Cluster&>(*child), loaded, watches);
    else if (!loaded.findRemote(child->name))
      watches.erase(child->name);
  }
}

}  // namespace

Agent::Agent(std::function<void()> leave_main_loop)
    : leave_main_loop_(std::move(leave_main_loop)),
      wall_(wall_broadcast),
      users_(&wall_),
      notify_hook_(new NotifyHook([](const std::string& line) { wxLogMessage("%s", to_wide(line)); })),
      links_(new AppLinks(*this)),
      resolver_(new Resolver),
      // CallAfter is safe from any thread: it queues the call and wakes the event loop.
      wake_gate_([this] { CallAfter(&Agent::on_wake); }),
      job_retry_timer_(this, kJobRetryTimer),
      report_timer_(this, kReportTimer),
      save_timer_(this, kSaveTimer),
      job_queue_([this] { wake_main_loop(); }) {
  Bind(wxEVT_TIMER, &Agent::on_job_retry, this, kJobRetryTimer);
  Bind(wxEVT_TIMER, &Agent::on_report_timer, this, kReportTimer);
  Bind(wxEVT_TIMER, &Agent::on_save_timer, this, kSaveTimer);
  build_start_steps();
}

Agent::~Agent() {
  // stop() has run unless the main loop never did; either way nothing is left running.
  steps_.stop_all();
}

void Agent::build_start_steps() {
  // The order is the start order; the stop is its reverse. Each stop copes with its own
  // start having failed half-way.
  steps_.add("event log", [this] { return open_event_log(); }, [this] { close_event_log(); });
  steps_.add("stale saves", [this] {
    remove_stale_saves();
    return true;
  });
  steps_.add("configuration", [this] { return load_config(); }, [this] { save_and_free_config(); });
  steps_.add("wall messages", [this] { return start_wall(); }, [this] { wall_.stop(); });
  steps_.add("NotifyCmd hook", [this] {
    notify_hook_->start();
    return true;
  }, [this] { notify_hook_->stop(); });  // what is queued still starts, briefly bounded
  steps_.add("shutdown sequence", [this] {
    sequence_.reset(new SequenceGlue(*links_));
    return true;
  }, [this] { sequence_.reset(); });  // a still running script is let go, not killed
  steps_.add("control channel", [this] { return start_control_channel(); }, [this] { stop_control_channel(); });
  steps_.add("query block", [this] {
    rebuild_query_block();
    return true;
  });
  steps_.add("UDP endpoint", [this] { return bind_udp_port(); }, [this] { server_.reset(); });
  steps_.add("receiver", [this] { return start_receiver(); }, [this] { stop_receiver(); });
  steps_.add("sender", [this] { return start_sender(); }, [this] { stop_sender(); });
  steps_.add("reception", [this] {
    start_comm();
    return true;
  }, [this] { stop_comm(); });
  steps_.add("main loop work", [this] { return start_main_loop_work(); }, [this] { stop_main_loop_work(); });
  steps_.add("start report", [this] { return announce_start(); }, [this] {
    service::set_current_link(nullptr);
    service_.reset();
  });
}

bool Agent::start() {
  if (!steps_.start_all()) return false;
  ran_ = true;
  return true;
}

bool Agent::announce_start() {
  wxLogMessage("Noxguard start successful");
  // The detaching start's parent, and the service manager (READY=1), learn it only now.
  service_.reset(new service::ServiceLink(
      [this] { return read_service_state(model_.get(), sequence_ ? &sequence_->sequence() : nullptr); },
      service::watchdog_usec(), service::under_manager()));
  service::set_current_link(service_.get());
  service_->started();
  return true;
}

void Agent::stop() { steps_.stop_all(); }

bool Agent::open_event_log() {
  base_dir_ = wxGetCwd() + "/";
  started_ = clock_now();
  logger_ = new NOXLogger(wxLog::GetActiveTarget(), to_narrow(base_dir_ + "Noxguard.txt"));
  wxLog::SetActiveTarget(logger_);
  return true;
}

void Agent::close_event_log() {
  if (ran_) wxLogMessage("User exit Noxguard");
  ran_ = false;
  // The logger puts the previous target back when it goes.
  delete logger_;
  logger_ = nullptr;
}

bool Agent::load_config() {
  const bool loaded = reload_config();
  heap_trim_.trim_now();  // the file's parse and the tree it replaced are freed
  return loaded;
}

void Agent::save_and_free_config() {
  save_if_dirty();  // edits not saved yet
  wxMutexLocker tree(tree_mutex);
  wxMutexLocker addr(addr_lock_);
  address_book_.clear();
  model_.reset();
  cfg_.reset();
}

bool Agent::start_wall() {
  wall_.start();
  return true;
}

bool Agent::start_control_channel() {
  ipc_server_.reset(new NOXIPCServer(*links_));
  if (!ipc_server_->Create(wxString(kControlSocket))) {
    const int why = errno;
    wxLogError("Create control channel server failed: %s: %s", kControlSocket,
               why ? wxString(std::strerror(why)) : wxString("cannot listen"));
    return false;
  }
  push_relay_.set_target(ipc_server_.get());
  return true;
}

void Agent::stop_control_channel() {
  // From here on pushes are dropped; the control thread is woken and joined, what the
  // peers are owed goes out, the socket file is removed.
  push_relay_.set_target(nullptr);
  ipc_server_.reset();
}

bool Agent::bind_udp_port() {
  server_.reset(new NOXServerUnix(links_.get()));
  int port = static_cast<int>(cfg_->server_udp_port());
  server_->bindPort(port);
  {
    // The port bound, or 0 for none, is recorded either way.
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
    return false;
  }
  wxLogMessage("Noxguard bind udp port %u", static_cast<unsigned>(port));
  return true;
}

bool Agent::start_receiver() {
  comm_thread_.reset(new CommThread(server_.get()));
  switch (comm_thread_->start()) {
    case LoopThread::Start::Running: return true;
    case LoopThread::Start::CreateFailed: wxLogError("Create communication thread failed"); break;
    case LoopThread::Start::RunFailed: wxLogError("Run communication thread failed"); break;
  }
  comm_thread_.reset();
  return false;
}

void Agent::stop_receiver() {
  if (comm_thread_) comm_thread_->stop();  // returns once the loop has ended
  comm_thread_.reset();
}

bool Agent::start_sender() {
  sender_.reset(new Sender(*links_, watch_table_, *resolver_));
  send_thread_.reset(new SendThread(*sender_, [this] { return model_.get(); }, push_relay_));
  switch (send_thread_->start()) {
    case LoopThread::Start::Running: return true;
    case LoopThread::Start::CreateFailed: wxLogError("Create send thread failed"); break;
    case LoopThread::Start::RunFailed: wxLogError("Run send thread failed"); break;
  }
  send_thread_.reset();
  return false;
}

void Agent::stop_sender() {
  if (send_thread_) send_thread_->stop();
  send_thread_.reset();
}

bool Agent::start_main_loop_work() {
  CallAfter([this] {
    // The framework's own descriptors exist once its loop runs: none may reach a child.
    mark_all_close_on_exec();
    // A signal that came before the framework's handlers were in place raised only its flag.
    handle_signals();
  });
  return true;
}

void Agent::stop_main_loop_work() {
  // Nothing of the loop runs any more.
  job_retry_timer_.Stop();
  report_timer_.Stop();
  save_timer_.Stop();
}

Cluster* Agent::model() const {
  wxASSERT(model_);
  return model_.get();
}

NOXConfig* Agent::cfg() const {
  wxASSERT(cfg_);
  return cfg_.get();
}

void Agent::start_comm() {
  wxASSERT(server_);
  if (server_) server_->setEnabled(true);
}

bool Agent::stop_comm() {
  wxASSERT(server_);
  if (server_) server_->setEnabled(false);
  return true;
}

bool Agent::reload_config() {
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
      // Cards that stay as they were go on as they are: a reload is no restart for them.
      if (!at_start && model_) {
        keep_known_remotes(*model_, *root);
        forget_removed_watches(*model_, *root, watch_table_);
      }
      cfg_.swap(cfg);
      model_.swap(root);
      notify_hook_->set_command(cfg_->notify_cmd());
      log_copies::set_syslog_enabled(cfg_->syslog());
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
  // A running sequence is never restarted, lengthened or cancelled by a reload: it runs on
  // with the settings it began with (cfg now holds those), the new ones apply to the next.
  if (!at_start && plan.use_loaded && sequence_) sequence_->sequence().keep_settings(std::move(cfg));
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
    if (!at_start) {
      const std::string running = sequence_ ? sequence_goes_on_text(sequence_facts(sequence_->sequence())) : "";
      wxLogMessage("%s", to_wide(reload_summary(*cfg_, *model_, running)));
    }
  }
  return true;
}

bool Agent::save_config_job(bool repeat_quietly) {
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

bool Agent::config_dirty() const {
  wxMutexLocker tree(tree_mutex);
  return config_dirty_;
}

void Agent::on_save_timer(wxTimerEvent&) {
  // A save that failed (full or read-only disk) is tried again, even if nothing else wakes the loop.
  if (save_if_dirty()) save_timer_.StartOnce(kSaveRetryMs);
}

bool Agent::save_if_dirty() {
  wxMutexLocker tree(tree_mutex);
  if (config_dirty_ && model_ && cfg_) save_config_job(true);
  return config_dirty_;
}

void Agent::remove_stale_saves() {
  const std::string path = to_narrow(base_dir_) + NOXCfgHelper::kFileName;
  int removed = remove_stale_temps(path);
  const std::string target = link_target(path);
  if (!target.empty() && target != path) removed += remove_stale_temps(target);
  if (removed > 0) wxLogMessage("Removed %d temporary file(s) left by an interrupted save", removed);
}

void Agent::rebuild_query_block() {
  build_query_block(cfg_->alias(), query_block_);
  log_debug(query_block_log_text(query_block_));
}

void Agent::publish_addresses() {
  if (model_) address_book_.rebuild(*model_);
}

void Agent::post_job(Job job) { job_queue_.post(std::move(job)); }

void Agent::run_jobs() {
  if (job_queue_.size() == 0) return;
  if (!job_queue_.run(tree_mutex)) {
    // Nothing else would wake us when the holder lets go.
    if (!job_retry_timer_.IsRunning()) job_retry_timer_.StartOnce(kJobRetryMs);
    return;
  }
  // Control commands that edit the tree post a job: the sender must see the new remotes.
  poke_sender();
}

void Agent::poke_sender() {
  if (send_thread_) send_thread_->poke();
}

void Agent::check_remote_msg() {
  std::vector<RemotePayload> payloads = datagram_queue_.take_all();
  if (payloads.empty()) return;
  log_debug("===have check_remote_msg");
  {
    wxMutexLocker tree(tree_mutex);
    RemoteMsgContext ctx{*model_, *cfg_, sequence_ && sequence_->sequence().in_sequence(), pusher(),
                         [](const Remote& r) { return to_wide(remote_info_text(r)); }, users_, notify_hook_.get(),
                         [this] {
                           if (sequence_) sequence_->sequence().note_new_shutting();
                         }};
    handle_remote_payloads(payloads, ctx);
  }
  cluster_shutdown_check(false);
}

void Agent::cluster_shutdown_check(bool tree_held) {
  if (!sequence_) return;
  // The verdict's words are kept for the sequence's log lines; what is Shutting is noted
  // with the status, under the same lock, for the hook and the script.
  const Verdict* standing = sequence_->sequence().standing();
  auto read = [this, standing] {
    verdict_ = read_verdict(*model_, standing);
    shutting_cause_ = NotifyEvent();
    describe_shutting(*model_, shutting_cause_);
    return model_->getShutStatus();
  };
  sequence_->sequence().cluster_shutdown_check([read, tree_held] {
    if (tree_held) return read();
    wxMutexLocker tree(tree_mutex);
    return read();
  });
}

status::AgentFacts Agent::agent_facts() {
  status::AgentFacts f;
  f.version = NOX_VERSION;
  f.started = started_;
  f.base_dir = to_narrow(base_dir_);
  f.config_path = f.base_dir + NOXCfgHelper::kFileName;
  f.sequence.known = ipc::read_on_main_thread<status::SequenceFacts>(
      [this](Job job) { post_job(std::move(job)); },
      [this] { return sequence_ ? sequence_facts(sequence_->sequence()) : status::SequenceFacts{true, 0, -1}; },
      std::chrono::milliseconds(1500), f.sequence);
  return f;
}

void Agent::shut() {
  if (sequence_) sequence_->sequence().shut();
}

ShutdownSequence* Agent::shutdown_sequence() { return sequence_ ? &sequence_->sequence() : nullptr; }

NotifySink& Agent::notifier() { return *notify_hook_; }

void Agent::flush_log() {
  // Records logged on other threads wait in the framework until the main thread flushes.
  // The framework wakes the main loop for each such record and flushes whenever the loop
  // goes idle; flushing here as well writes them before anything this wake-up logs later.
  wxLog::FlushActive();
}

void Agent::on_wake() {
  // Requests from here on schedule another wake-up: whatever arrives while this one works
  // is handled by the next.
  wake_gate_.opened();
  handle_work();
}

void Agent::handle_work() {
  // Jobs still run after an exit request: decisions and actions among them find the
  // sequence finished, and edits only mark the file for the save below.
  run_jobs();
  if (!exiting_) check_remote_msg();
  // Edits in a burst wake the loop once each: their saves wait a moment and go as one.
  if (!save_timer_.IsRunning() && config_dirty()) save_timer_.StartOnce(kSaveDelayMs);
  // A burst is told as one line a moment after it began, not one line for its first datagram.
  if (!report_timer_.IsRunning() && held_back_pending()) report_timer_.StartOnce(kReportFirstMs);
  if (service_ && !exiting_) service_->refresh();
  heap_trim_.after_work();
  flush_log();
}

bool Agent::held_back_pending() const { return drop_tally_.pending() || wall_.pending(); }

void Agent::on_report_timer(wxTimerEvent&) {
  const std::time_t now = clock_now();
  wall_.tick(now);
  const wxString dropped = drop_tally_.take_report(now);
  if (!dropped.empty()) wxLogMessage("%s", dropped);
  // Counts still waiting for their minute must be told even if nothing else wakes the loop;
  // the timer runs only while there is something to tell.
  if (held_back_pending()) report_timer_.StartOnce(kReportPollMs);
}

void Agent::on_job_retry(wxTimerEvent&) { handle_work(); }

void Agent::leaving() {
  exiting_ = true;
  if (service_) service_->stopping();
  if (sequence_) sequence_->sequence().stop_for_exit();
}

void Agent::handle_signals() {
  if (take_reload_request()) {
    if (service_) service_->reloading();
    reload_config();
    heap_trim_.trim_now();
    if (service_) service_->reloaded();
  }
  if (take_terminate_request()) exit_main_loop();
}
