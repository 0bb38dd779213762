// The agent's core: owns every component, starts them in one fixed order and stops them in
// reverse (the same list undoes a failed start and the orderly exit), and does the main
// thread's work whenever it is woken: posted jobs, received datagrams, signals, saves.
// Nothing wakes it on a clock while the agent is idle. The framework's application object
// (noxservice_app.h) is only the shell around it.
#pragma once

#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>
#include <wx/timer.h>

#include <functional>
#include <memory>

#include "helper/heap_trim.h"
#include "helper/noxconfig.h"
#include "helper/push_sink.h"
#include "ipc/status_document.h"
#include "job_queue.h"
#include "logger/verdict.h"
#include "model/tree.h"
#include "output/msg_output.h"
#include "output/notify_event.h"
#include "output/wall_dispatch.h"
#include "sender/watch_table.h"
#include "server/address_book.h"
#include "server/datagram.h"
#include "server/drop_tally.h"
#include "server/remote_payload.h"
#include "start_steps.h"
#include "wake_gate.h"

class NOXLogger;
class NOXServerUnix;
class NOXIPCServer;
class CommThread;
class SendThread;
class Sender;
class Resolver;
class SequenceGlue;
class ShutdownSequence;
class AppLinks;
class NotifyHook;
namespace service {
class ServiceLink;
}

class Agent : public wxEvtHandler {
 public:
  enum TimerId { kJobRetryTimer = 7, kReportTimer = 8, kSaveTimer = 9 };
  // Jobs that found tree_mutex busy are tried again this much later.
  static constexpr int kJobRetryMs = 20;
  // Edits are saved this long after the first of them, together; a save that failed (full
  // or read-only disk) is tried again this much later.
  static constexpr int kSaveDelayMs = 1000;
  static constexpr int kSaveRetryMs = 5000;
  // Counts of dropped datagrams and held-back messages: first looked at this long after they
  // began, then this often while some wait.
  static constexpr int kReportFirstMs = 1000;
  static constexpr int kReportPollMs = 10000;
  static constexpr const char* kControlSocket = "/opt/nox/nox.ipc";

  // leave_main_loop ends the framework's main loop (the application's ExitMainLoop, which
  // calls leaving() first).
  explicit Agent(std::function<void()> leave_main_loop);
  ~Agent() override;
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // Runs the start list; on a failure, what was started is stopped again and false returned.
  bool start();
  // The orderly stop, once the main loop has ended: the start list in reverse.
  void stop();
  // The main loop is being left: from here on no decision, sequence or action starts.
  void leaving();
  // Reload or leave the loop as the signals received ask (main thread).
  void handle_signals();

  Cluster* model() const;
  NOXConfig* cfg() const;

  void start_comm();
  bool stop_comm();
  void exit_main_loop() { leave_main_loop_(); }
  // Rebuilds settings and device tree from the configuration file (main thread only).
  // On SIGHUP a file that cannot be loaded changes nothing. False only at start, when the
  // path exists but cannot be read: the agent must not start then.
  bool reload_config();
  // Saves settings and tree now; the caller holds tree_mutex (jobs do). A failure writes
  // an error line; false until the file is written.
  bool save_config_job(bool repeat_quietly = false);
  // An edit asks for a save; the main loop saves once for a burst however many asked.
  // tree_mutex held.
  void mark_config_dirty() { config_dirty_ = true; }
  // Callable from any thread; the job runs on the main thread with tree_mutex held.
  void post_job(Job job);
  void run_jobs();
  // Handles the datagrams received since the last wake-up, then takes the shutdown decision.
  void check_remote_msg();
  // Any thread: the main thread handles jobs and datagrams as soon as it can.
  void wake_main_loop() { wake_gate_.request(); }
  // The decision; tree_held says whether the caller already holds tree_mutex.
  void cluster_shutdown_check(bool tree_held);
  void shut();
  // Null before the start and after the stop.
  ShutdownSequence* shutdown_sequence();
  void rebuild_query_block();
  // Republishes the receiver's view of the resolved addresses; tree_mutex is held.
  void publish_addresses();

  PushSink& pusher() { return push_relay_; }
  const Verdict& verdict() const { return verdict_; }  // main thread
  // For the status document; any thread, without tree_mutex (it waits for the main thread).
  status::AgentFacts agent_facts();
  NOXMsgOutput& users() { return users_; }
  NotifySink& notifier();
  // What made the tree ask for a shutdown at the last decision that read it (main thread).
  const NotifyEvent& shutting_cause() const { return shutting_cause_; }
  const wxString& base_dir() const { return base_dir_; }
  WatchTable& watch_table() { return watch_table_; }
  DatagramQueue& datagram_queue() { return datagram_queue_; }
  DropTally& drop_tally() { return drop_tally_; }
  wxMutex& addr_lock() { return addr_lock_; }
  AddressBook& address_book() { return address_book_; }
  NOXServerUnix* server() { return server_.get(); }

 private:
  // The start list: each step starts one component, and its stop undoes that.
  void build_start_steps();
  bool open_event_log();
  void close_event_log();
  bool start_wall();
  bool load_config();
  void save_and_free_config();
  bool start_control_channel();
  void stop_control_channel();
  bool bind_udp_port();
  bool start_receiver();
  void stop_receiver();
  bool start_sender();
  void stop_sender();
  bool start_main_loop_work();
  void stop_main_loop_work();
  bool announce_start();

  // The main thread's work, on every wake-up: jobs, received datagrams, the log.
  void on_wake();
  void handle_work();
  void on_job_retry(wxTimerEvent& event);
  // Dropped datagrams or held-back messages wait to be told; the report timer tells them
  // once their minute is over.
  bool held_back_pending() const;
  void on_report_timer(wxTimerEvent& event);
  // Tells the sender thread that the tree or the settings may have changed.
  void poke_sender();
  void flush_log();
  // Saves when an edit asked for it; true when an edit still waits (the save failed).
  bool save_if_dirty();
  bool config_dirty() const;
  void on_save_timer(wxTimerEvent& event);
  // Files an interrupted save left next to the configuration file.
  void remove_stale_saves();

  std::function<void()> leave_main_loop_;
  StartSteps steps_;
  bool ran_ = false;  // the start succeeded: the stop ends with "User exit Noxguard"

  // Device tree root and settings: replaced only by reload_config, on the main thread,
  // with tree_mutex and addr_lock_ held; read by other threads only under tree_mutex.
  std::shared_ptr<Cluster> model_;
  std::unique_ptr<NOXConfig> cfg_;
  bool config_dirty_ = false;   // guarded by tree_mutex: an edit waits to be saved
  bool save_failing_ = false;   // guarded by tree_mutex: the last save failed and was logged
  bool exiting_ = false;        // main thread: an exit was asked for or the host is powering off
  NOXLogger* logger_ = nullptr;
  std::unique_ptr<NOXServerUnix> server_;

  // The worker threads: started and stopped by the main thread only, each by its step.
  std::unique_ptr<CommThread> comm_thread_;
  std::unique_ptr<SendThread> send_thread_;
  std::unique_ptr<NOXIPCServer> ipc_server_;
  PushRelay push_relay_;  // every push goes here; it reaches ipc_server_ while that exists
  WatchTable watch_table_;  // has its own lock
  wxMutex addr_lock_{wxMUTEX_RECURSIVE};  // guards the remotes' resolved addresses
  AddressBook address_book_;              // the receiver's view of them; has its own lock

  WallDispatch wall_;       // the wall thread runs from its step to the stop
  NOXMsgOutputWall users_;  // messages to the logged-in users, through wall_; main thread only
  std::unique_ptr<NotifyHook> notify_hook_;  // the NotifyCmd worker runs from its step to the stop
  NotifyEvent shutting_cause_;               // main thread only
  std::unique_ptr<AppLinks> links_;  // the interfaces the components see the agent through
  std::unique_ptr<Resolver> resolver_;
  std::unique_ptr<Sender> sender_;
  std::unique_ptr<SequenceGlue> sequence_;
  std::unique_ptr<service::ServiceLink> service_;  // the service manager; from a successful start to the stop
  Verdict verdict_;  // main thread: what the tree said at the last decision

  wxString base_dir_;
  std::time_t started_ = 0;  // clock time of the start; set before the control channel opens
  // Set by the load at start: whether the save after binding must rewrite the file, and
  // whether that rewrite leaves out something the file holds (so a backup is kept first).
  bool start_save_needed_ = true;
  bool start_file_incomplete_ = false;
  WakeGate wake_gate_;       // merges wake-up requests into one pending on_wake
  wxTimer job_retry_timer_;  // one-shot, only while jobs wait for a busy tree_mutex
  wxTimer report_timer_;     // one-shot, only while dropped datagrams or held-back messages wait to be told
  wxTimer save_timer_;       // one-shot, only while edits wait to be saved
  DatagramQueue datagram_queue_;  // has its own lock
  DropTally drop_tally_;          // counters any thread may bump; reported by the main thread
  JobQueue job_queue_;  // has its own lock, taken after tree_mutex
  HeapTrim heap_trim_;  // main thread only
  unsigned char query_block_[datagram::kQueryBlockSize] = {};
};
