#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <wx/app.h>

#include <chrono>
#include <string>

#include "command_line.h"
#include "daemon.h"
#include "logger/log_copies.h"
#include "logger/log_ops.h"
#include "noxservice_app.h"
#include "service/notify.h"
#include "service/start_report.h"
#include "signals.h"

wxIMPLEMENT_APP_NO_MAIN(NOXServiceApp);

namespace {

class OutputWriters {
 public:
  static constexpr std::chrono::milliseconds kEndLimit{1000};
  OutputWriters() {
    service::start_writer();
    log_copies::start_writers();
  }
  ~OutputWriters() {
    log_copies::stop_writers(kEndLimit);
    service::stop_writer(kEndLimit);
  }
  OutputWriters(const OutputWriters&) = delete;
  OutputWriters& operator=(const OutputWriters&) = delete;
};

}  // namespace

int main(int argc, char** argv) {
  // One heap for all threads: the worker threads' own heaps kept what bursts of answers
  // and status reports once needed, about 1 KB per watched card, and they are idle anyway.
  mallopt(M_ARENA_MAX, 1);
  // A log reader that goes away (standard error on a closed pipe) must not end the agent:
  // the write fails instead. Children get the default back (child_spawn.h).
  signal(SIGPIPE, SIG_IGN);
  const std::string prog = program_name(argc > 0 ? argv[0] : "");
  RunOptions options;
  switch (read_command_line(argc, argv, &options)) {
    case CommandLine::Check: return run_check(argc, argv);
    case CommandLine::Help: print_usage(prog.c_str(), true); return 0;
    case CommandLine::Version: print_version(); return 0;
    case CommandLine::Invalid: print_usage(prog.c_str()); return 2;
    case CommandLine::Run: break;
  }
  if (options.foreground) {
    umask(0);  // as detaching does: every file the agent makes is given its mode
    service::set_stderr_prog(prog.c_str());
  } else {
    daemonize(prog.c_str());
  }
  // Only the agent itself reaches the service manager and syslog, each through a writer
  // thread of its own, so a reader that stops reading holds up nothing. Started once
  // detached (threads do not survive the forks); at the end they get a moment for what is left.
  service::set_notify_sink(service::system_notify_sink());
  log_copies::set_syslog_writer(log_copies::system_syslog_writer());
  log_copies::set_stderr_copy(options.foreground);
  const OutputWriters writers;
  if (lock_pid_file() != 0) {
    service::report_start_failed(std::string("another agent is running: ") + kPidFile + " is locked");
    return 1;
  }
  if (!install_signal_handlers()) {
    service::report_start_failed("the signal handlers cannot be installed");
    return 1;
  }
  wxEntry(argc, argv);
  if (service::start_succeeded()) return 0;
  // The event log names the cause; its last error line says it to the starting shell too
  // (in the foreground that line is on standard error already).
  const std::string why = log_copies::last_error().empty() ? "the start failed; see the event log Noxguard.txt"
                                                           : log_copies::last_error();
  if (!options.foreground) service::report_start_failed(why);
  service::notify("STATUS=" + why);
  return 1;
}
