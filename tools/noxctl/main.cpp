// noxctl: reads and changes a running Noxguard agent through its local control channel.
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "helper/event_delays.h"
#include "ipc/control_client.h"
#include "ipc/control_commands.h"
#include "ipc/report_reader.h"
#include "ipc/status_document.h"
#include "ipc/text_split.h"
#include "edit_checks.h"
#include "options.h"
#include "render.h"
#include "settings_view.h"
#include "status_view.h"

namespace noxctl {
namespace {

// One row of the command table, used by main to print help and to check a command line before
// anything is sent.
struct Command {
  const char* name;
  const char* usage;
  const char* help;
  std::size_t min_args, max_args;
  // takes_cluster and takes_yes say whether --cluster and --yes may go with the command; main
  // refuses them otherwise.
  bool takes_cluster, takes_yes;
};

// The order here is the order of the general help listing. find_command returns the first row
// whose name matches, and each name also needs a branch in run, or the command ends in a usage
// error. min_args and max_args are inclusive bounds on the positional arguments.
const Command kCommands[] = {
    {"status", "status [--json]",
     "Shows the agent (version, uptime, directory, configuration file, action), the verdict of the\n"
     "host and of each cluster, the shutdown sequence's stage and seconds left, and every remote:\n"
     "connection, last heard, status with its active events, power source and UPS shutdown delay.",
     0, 0, false, false},
    {"check", "check",
     "Prints one line for monitoring and exits 0 OK, 1 warning (a Warning status or verdict, no\n"
     "remotes), 2 critical (a card not connected, a Shutting verdict, a shutdown sequence\n"
     "running) or 3 unknown (the agent cannot be asked).",
     0, 0, false, false},
    {"metrics", "metrics",
     "Prints the state in the Prometheus text format (for a node exporter's textfile collector).\n"
     "When the agent cannot be asked, prints noxguard_up 0 and exits 3.",
     0, 0, false, false},
    {"show-config", "show-config", "Prints the configuration file as the agent would save it now.", 0, 0, false,
     false},
    {"settings", "settings", "Shows the protection settings: accepted events, delay, script and action.", 0, 0,
     false, false},
    {"get", "get SETTING [EVENT]",
     "Prints one setting in the form `set` takes: pwd, shutdelay, ignore_restore, enable_script,\n"
     "script and max_script_time (shown only while the script is enabled), action, accept and\n"
     "event_delay (all events, or the one EVENT, by code 0-13 or name such as WSS). alias, lang\n"
     "and enable_user_run can only be set.",
     1, 2, false, false},
    {"set", "set SETTING VALUE  |  set accept EVENT on|off  |  set event_delay EVENT SECONDS|ShutDelay",
     "Changes one setting: alias, shutdelay (seconds), enable_script, enable_user_run,\n"
     "ignore_restore (on/off), script (path), max_script_time (seconds), action (0 or warning,\n"
     "1 or shutdown, 2 or sleep), accept (EVENT by code 0-13 or name: AcFail, BatteryLow,\n"
     "Overload, OverTp, WSS, SSS, EMPTp, EMPHum, EMPCt1, EMPCt2, Capacity, RemainTime, LS1, LS2),\n"
     "event_delay (the delay EVENT cuts a running shutdown delay to, or ShutDelay for none),\n"
     "lang, pwd. Only lang and pwd are saved at once; use `save` for the others.",
     2, 3, false, false},
    {"add-remote", "add-remote NAME PORT MODEL POWER-BY [--cluster CLUSTER]",
     "Adds a UPS card by host name or address, UDP port (empty for the default), model text and\n"
     "the load segment feeding this host (Master, LS1 or LS2; empty means Master), below the root\n"
     "or CLUSTER (clusters hold remotes only). A name already used by a remote or cluster, or\n"
     "one with control characters, is refused.",
     4, 4, true, false},
    {"add-cluster", "add-cluster NAME [--cluster CLUSTER]",
     "Adds a cluster (UPSs that feed the host redundantly) at the top level; clusters cannot be\n"
     "nested, so --cluster names no cluster other than the root.",
     1, 1, true, false},
    {"move", "move NODE [CLUSTER]",
     "Moves a remote below CLUSTER (the root when left out). A cluster can only move to the\n"
     "root: clusters cannot be nested.",
     1, 2, false, false},
    {"remove", "remove NAME [--cluster CLUSTER]",
     "Removes a remote or a cluster with everything in it (searched below CLUSTER, or everywhere).", 1, 1, true,
     false},
    {"rename-cluster", "rename-cluster CLUSTER NEW-NAME",
     "Renames a cluster; an empty CLUSTER (\"\") renames the root. The new name must not be used\n"
     "elsewhere in the tree; a cluster's new name must not be empty.",
     2, 2, false, false},
    {"set-remote-model", "set-remote-model REMOTE MODEL", "Changes the model text of a remote.", 2, 2, false,
     false},
    {"set-remote-power", "set-remote-power REMOTE POWER-BY",
     "Changes the load segment (Master, LS1 or LS2; empty means Master) that feeds this host from\n"
     "a remote.",
     2, 2, false, false},
    {"save", "save",
     "Writes the settings and the device tree to the configuration file; returns once the file\n"
     "is written (exit status 1 when it could not be).",
     0, 0, false, false},
    {"debug-on", "debug-on", "Turns on the agent's debug trace in its event log (until it restarts).", 0, 0,
     false, false},
    {"protect-now", "protect-now [--yes]",
     "Carries out the protective action (power off or hibernate) at once, whatever the UPSs\n"
     "report. Asks first unless --yes is given. Refused (exit status 1) while Action is 0, which\n"
     "only reports events.",
     0, 0, false, true},
    {"exit", "exit", "Stops the agent in order.", 0, 0, false, false},
    {"test-shutdown", "test-shutdown [--delay SECONDS]",
     "Rehearses the shutdown sequence: wall messages saying TEST, the delay (SECONDS, or the\n"
     "shutdown delay setting), the script with NOX_TEST=1 in its environment, then only a log\n"
     "line saying the host would be powered off or hibernated now. Refused while a real\n"
     "sequence runs; a real failure ends the rehearsal and starts the real sequence at once.",
     0, 0, false, false},
    {"cancel", "cancel",
     "Ends a shutdown rehearsal at any stage, or a real shutdown sequence during its delay\n"
     "(not once its script or action has begun).",
     0, 0, false, false},
    {"watch", "watch [--json]",
     "Turns status pushes on and prints each as a time-stamped line until interrupted (Ctrl-C).\n"
     "The state of every remote comes first, one a second.",
     0, 0, false, false},
    {"raw", "raw TEXT", "Sends TEXT as one message (with its prefix, e.g. \"request:get.exec_path\") and prints\n"
                        "the answer.",
     1, 1, false, false},
};

// Printed before the list of usage lines in general_help. The exit status numbers listed are the
// kOk to kNoAnswer values the commands return.
const char* kIntro =
    "usage: noxctl [--socket PATH] [--json] [--timeout SECONDS] COMMAND [ARGS]\n"
    "       noxctl COMMAND --help\n\n"
    "Talks to the Noxguard agent over its control socket (default /opt/nox/nox.ipc). Only root and\n"
    "the agent's own user may use it.\n\n"
    "Exit status: 0 done, 1 the agent refused or the value is not shown, 2 usage error,\n"
    "3 the agent is not running, 4 access refused, 5 no answer; `check` has its own\n"
    "(0 OK, 1 warning, 2 critical, 3 unknown).\n\ncommands:\n";

// Set by the signal handler and polled by cmd_watch's loop. volatile sig_atomic_t is the type a
// handler may write and the loop may read.
volatile sig_atomic_t interrupted = 0;
void on_interrupt(int) { interrupted = 1; }

// Lists usage lines only. A command's help text is printed by main for COMMAND --help or help
// COMMAND.
void general_help(std::ostream& out) {
  out << kIntro;
  for (const auto& c : kCommands) out << "  " << c.usage << "\n";
}

const Command* find_command(const std::string& name) {
  for (const auto& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

// Returns kUsage so a caller can write return usage(...) in one step.
int usage(const std::string& message) {
  std::cerr << "noxctl: " << message << "\n(try noxctl --help)\n";
  return kUsage;
}

// One connection to the agent, opened on first use.
class Session {
 public:
  // Keeps a reference to the options, so they must outlive the session. No connection is made
  // until the first open.
  explicit Session(const Options& o) : o_(o) {}

  // Once connected, this returns kOk without reconnecting. Each failure kind maps to its own exit
  // status: a timeout to kNoAnswer, not running to kNotRunning, refused access to kAccess, and any
  // other failure to kNotRunning. The timeout is held in ms and shown in seconds, so 2500 prints
  // 2.5 s.
  int open() {
    if (client_.is_open()) return kOk;
    switch (client_.connect(o_.socket, o_.timeout_ms)) {
      case ipc::ControlClient::Connect::Ok: return kOk;
      case ipc::ControlClient::Connect::Timeout:
        std::cerr << "noxctl: the agent did not take the connection within " << o_.timeout_ms / 1000.0
                  << " s (all its control connections may be in use)\n";
        return kNoAnswer;
      case ipc::ControlClient::Connect::NotRunning:
        std::cerr << "noxctl: the agent is not running (" << o_.socket << ": " << client_.error() << ")\n";
        return kNotRunning;
      case ipc::ControlClient::Connect::AccessDenied:
        std::cerr << "noxctl: access to " << o_.socket << " refused (" << client_.error()
                  << "); only root and the agent's own user may use it\n";
        return kAccess;
      default:
        std::cerr << "noxctl: cannot connect to " << o_.socket << ": " << client_.error() << "\n";
        return kNotRunning;
    }
  }

  // Sends one message and reads the agent's answer message whole.
  int exchange(const std::string& text, std::string& reply) {
    // The agent drops a longer message whole, and the connection with it.
    if (text.size() > ipc::kMaxFrame) {
      std::cerr << "noxctl: the request is " << text.size() << " bytes long; the agent takes at most "
                << ipc::kMaxFrame << " bytes in one message\n";
      return kUsage;
    }
    // Connects on first use, and any nonzero status from open is passed back unchanged.
    if (const int rc = open()) return rc;
    if (!client_.send(text)) {
      // A broken pipe or reset while sending means the agent already closed the connection, which
      // closed_early reports as not admitted. SIGPIPE is ignored in main, so this arrives as errno
      // rather than ending the program.
      if (errno == EPIPE || errno == ECONNRESET) return closed_early();
      std::cerr << "noxctl: cannot send to the agent: " << client_.error() << "\n";
      return kNoAnswer;
    }
    // Reads until a message that is not a push, because pushes may arrive between the request and
    // its answer once they are switched on. Each read waits up to the full timeout again.
    for (;;) {
      switch (client_.read(reply, o_.timeout_ms)) {
        case ipc::ControlClient::Read::Message:
          if (ipc::starts_with(reply, "push:")) continue;  // not ours to answer
          return kOk;
        case ipc::ControlClient::Read::Closed:
          return closed_early();
        case ipc::ControlClient::Read::Timeout:
          std::cerr << "noxctl: no answer from the agent within " << o_.timeout_ms / 1000.0
                    << " s (it may be busy with a long command)\n";
          return kNoAnswer;
        default:
          std::cerr << "noxctl: reading from the agent failed: " << client_.error() << "\n";
          return kNoAnswer;
      }
    }
  }

  // A "request:" and the text after "response:".
  int request(const std::string& body, std::string& answer) {
    std::string reply;
    // exchange prints its own errors, so its code is just returned here.
    if (const int rc = exchange("request:" + body, reply)) return rc;
    if (!ipc::starts_with(reply, "response:")) {
      std::cerr << "noxctl: unexpected message from the agent: " << reply << "\n";
      return kNoAnswer;
    }
    // 9 is the length of "response:", so answer is the text after the prefix. A bare "response:"
    // gives an empty answer.
    answer = reply.substr(9);
    return kOk;
  }

  // A command answered "1" or "0".
  int change(const std::string& body, const std::string& what) {
    std::string answer;
    if (const int rc = request(body, answer)) return rc;
    // Only the exact text "1" counts as done. "0" or any other answer is reported as a refusal
    // naming what.
    if (answer == "1") return kOk;
    std::cerr << "noxctl: the agent refused to " << what << "\n";
    return kRefused;
  }

  // Gives cmd_watch direct access to the connection, to read pushes and send stop:.
  ipc::ControlClient& client() { return client_; }

 private:
  // The agent closes a peer it does not admit at once, without a word.
  static int closed_early() {
    std::cerr << "noxctl: the agent closed the connection without an answer; only root and the agent's own"
                 " user may use it\n";
    return kAccess;
  }

  // A reference to the caller's options. In run, the Options passed in outlive the Session made
  // there.
  const Options& o_;
  ipc::ControlClient client_;
};

// The agent knows the load segments by name only; an empty one is the master outlet, as it
// always meant.
std::string power_by_argument(const std::string& given) { return given.empty() ? "Master" : given; }

// The agent's commands end a name in parentheses with ")", so a name holding one cannot be
// carried. True when the name has none, including an empty name.
bool check_item_name(const std::string& name, const char* what) {
  if (name.find(')') == std::string::npos) return true;
  std::cerr << "noxctl: a " << what << " name with \")\" cannot be sent in this command\n";
  return false;
}

// The agent's status document. kRefused when the agent answers without one (a version
// that does not know the request); other failures are said on standard error.
int fetch_document(Session& s, status::Document& doc) {
  // A transport failure returns its own code from request. An answer that does not decode is taken
  // as an agent without the document, giving kRefused.
  std::string answer;
  if (const int rc = s.request(std::string("get.") + ControlCommands::kStatusDocumentItem, answer)) return rc;
  return status::decode(answer, doc) ? kOk : kRefused;
}

// Says why the agent would refuse a change, before it is sent. kOk when nothing is known
// against it (an agent without the status document is left to judge alone).
int precheck(Session& s, const std::string& what, const std::function<std::string(const status::Document&)>& problem) {
  // The document is fetched over the same session that later carries the change, so both use one
  // connection.
  status::Document doc;
  const int rc = fetch_document(s, doc);
  // An agent that cannot give the document is not prechecked, and the change goes to it unjudged.
  if (rc == kRefused) return kOk;
  if (rc) return rc;
  // problem is one of the edit_checks functions bound to the command's arguments. An empty reason
  // lets the change through, while any reason stops it as kRefused before it is sent.
  const std::string why = problem(doc);
  if (why.empty()) return kOk;
  std::cerr << "noxctl: cannot " << what << ": " << why << "\n";
  return kRefused;
}

// An event by code (0-13) or by name (AcFail ... LS2, any case); -1 with a message when neither.
int event_argument(const std::string& given) {
  // event_code gives a negative value for text that is neither a code nor a known name. The
  // message is printed here, and the callers map the negative value to kUsage.
  const int code = status::event_code(given);
  if (code < 0)
    std::cerr << "noxctl: unknown event " << given
              << "; events are codes 0-13 or AcFail, BatteryLow, Overload, OverTp, WSS, SSS, EMPTp, EMPHum,"
                 " EMPCt1, EMPCt2, Capacity, RemainTime, LS1, LS2\n";
  return code;
}

// Prefers the status document. Only when the agent answers without one does it fall back to the
// older report of the remotes.
int cmd_status(Session& s, const Options& o) {
  status::Document doc;
  const int rc = fetch_document(s, doc);
  if (rc == kOk) {
    std::cout << (o.json ? document_json(doc) : document_text(doc));
    return kOk;
  }
  // Errors other than a missing document end here with their own exit status.
  if (rc != kRefused) return rc;
  // An agent from before the status document: its report of the remotes is all there is.
  std::string answer;
  if (const int rc2 = s.request("get.all_rt_info", answer)) return rc2;
  // The old report is parsed into a cluster tree, then printed in the same text or JSON choice.
  const ipc::ClusterReport tree = ipc::read_full_status_report(answer);
  std::cout << (o.json ? status_json(tree) : status_text(tree));
  return kOk;
}

// Every fetch failure becomes an unknown result with a reason naming the failure. The result's own
// state, not the generic exit codes, becomes the exit status.
int cmd_check(Session& s) {
  status::Document doc;
  const int rc = fetch_document(s, doc);
  CheckResult res;
  if (rc == kOk)
    res = check_document(doc);
  else if (rc == kRefused)
    res = check_unknown("the agent does not offer its status document (an older version)");
  else if (rc == kNotRunning)
    res = check_unknown("the agent is not running");
  else if (rc == kAccess)
    res = check_unknown("access to the agent refused");
  else
    res = check_unknown("no answer from the agent");
  // The line is printed as check_document or check_unknown built it, with its own ending.
  std::cout << res.line;
  return res.state;
}

int cmd_metrics(Session& s) {
  status::Document doc;
  const int rc = fetch_document(s, doc);
  // Metrics are printed even when the fetch failed, with the second argument false then. Any
  // failure, whatever its kind, exits with kNotRunning.
  std::cout << metrics_text(doc, rc == kOk);
  return rc == kOk ? kOk : kNotRunning;
}

int cmd_show_config(Session& s) {
  std::string answer;
  if (const int rc = s.request(std::string("get.") + ControlCommands::kSavedConfigItem, answer)) return rc;
  // An empty answer is how the agent gives no configuration.
  if (answer.empty()) {
    std::cerr << "noxctl: the agent did not give its configuration (a version without show-config, or a\n"
                 "configuration larger than a file may be; its event log says so at the next save)\n";
    return kRefused;
  }
  // The empty case has returned above, so back() has a character to look at. A newline is added
  // only when the text lacks one.
  std::cout << answer << (answer.back() == '\n' ? "" : "\n");
  return kOk;
}

// Setting and event are checked locally first, so a wrong name or event is a usage error before
// any connection is opened.
int cmd_get(Session& s, const Options& o) {
  const std::string& name = o.args[0];
  if (!is_setting(name)) return usage("unknown setting " + name);
  int code = -1;
  // A second argument is allowed only for settings that take an event. Otherwise code stays -1,
  // meaning no single event was named.
  if (o.args.size() == 2) {
    if (!takes_event(name)) return usage("only `get accept` and `get event_delay` take an event");
    code = event_argument(o.args[1]);
    if (code < 0) return kUsage;
  }
  std::string answer;
  // pwd and event_delay are read from their own items. Every other setting is picked out of the
  // protect_setting report.
  if (name == "pwd") {
    if (const int rc = s.request("get.cfg.pwd", answer)) return rc;
    std::cout << answer << "\n";
    return kOk;
  }
  if (name == event_delays::kProperty) {
    if (const int rc = s.request(std::string("get.cfg.") + event_delays::kProperty, answer)) return rc;
    std::string value;
    // With code -1 every event's delay is wanted, with a code just that one. An empty why means
    // value was filled.
    const std::string why = event_delay_from_answer(answer, code, value);
    if (!why.empty()) {
      std::cerr << "noxctl: " << why << "\n";
      return kRefused;
    }
    std::cout << value << "\n";
    return kOk;
  }
  if (const int rc = s.request("get.protect_setting", answer)) return rc;
  std::string value, why;
  // setting_from_report fills why when it cannot give the setting, such as one the report does not
  // show.
  if (!setting_from_report(answer, name, code, value, why)) {
    std::cerr << "noxctl: " << why << "\n";
    return kRefused;
  }
  std::cout << value << "\n";
  return kOk;
}

// All local checks run before any connection. These are a known setting, an argument count that
// fits it, a valid event, a value agent_value can convert, and setting_problem's range check.
int cmd_set(Session& s, const Options& o) {
  const std::string& name = o.args[0];
  if (!is_setting(name)) return usage("unknown setting " + name);
  // The table allows 2 or 3 arguments for set. Settings with an event need exactly 3 and all
  // others exactly 2, and this picks the right count for the name.
  if (takes_event(name) != (o.args.size() == 3))
    return usage("set accept EVENT on|off, set event_delay EVENT SECONDS|ShutDelay; others: set NAME VALUE");
  std::string event = o.args[1];
  if (takes_event(name)) {
    const int code = event_argument(event);
    if (code < 0) return kUsage;
    // The event is sent by its code, so a name such as WSS is replaced by its number.
    event = std::to_string(code);
  }
  std::string value, why;
  if (!agent_value(name, event, o.args.size() == 3 ? o.args[2] : "", value, why)) return usage(why);
  why = setting_problem(name, value);
  if (!why.empty()) {
    std::cerr << "noxctl: cannot set " << name << ": " << why << "\n";
    return kRefused;
  }
  // Sent as set.cfg.NAME)VALUE, and the agent answers 1 or 0.
  return s.change("set.cfg." + name + ")" + value, "set " + name + " to " + value);
}

int cmd_protect_now(Session& s, const Options& o) {
  // The agent takes the request whatever Action says, and with Action 0 nothing happens.
  if (const int rc = precheck(s, "carry out the protective action", [](const status::Document& doc) {
        // Only actions 1 and 2 do anything. Any other value, 0 included, gives the reason, and the
        // check runs before the confirmation prompt.
        return doc.action == 1 || doc.action == 2
                   ? std::string()
                   : "no protective action is configured (Action " + std::to_string(doc.action) +
                         " only reports events); set action 1 (shutdown) or 2 (sleep) first";
      }))
    return rc;
  if (!o.yes) {
    std::cerr << "This carries out the protective action now (power off or hibernate this host),\n"
                 "whatever the UPSs report. Type yes to go on: ";
    std::string line;
    // End of input, or any answer other than exactly yes, counts as not confirmed.
    if (!std::getline(std::cin, line) || line != "yes") {
      std::cerr << "noxctl: not confirmed; nothing done\n";
      return kRefused;
    }
  }
  // save_complete is the request this command sends for the protective action, answered 1 or 0
  // like the other changes.
  return s.change("save_complete", "carry out the protective action");
}

int cmd_watch(Session& s, const Options& o) {
  // The handlers go in before pushes are switched on, so Ctrl-C only sets interrupted and the loop
  // can still send stop:.
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: the wait for data must end on Ctrl-C
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  std::string reply;
  if (const int rc = s.exchange("start:", reply)) return rc;
  // Both response:1 and response:0 are taken as pushes being on. Any other reply ends the command
  // as refused.
  if (reply != "response:1" && reply != "response:0") {
    std::cerr << "noxctl: the agent did not switch pushes on (" << reply << ")\n";
    return kRefused;
  }
  while (!interrupted) {
    std::string text;
    // A one-second read lets the loop test interrupted at least once a second even when no push
    // comes. A read broken off by the signal returns Interrupted, and the loop then sees the flag.
    switch (s.client().read(text, 1000)) {
      case ipc::ControlClient::Read::Message:
        // Only pushes are printed, and other messages are passed over. Each line is stamped with
        // the time it arrived and flushed at once, so a reader on a pipe sees it live.
        if (ipc::starts_with(text, "push:")) {
          const std::string body = text.substr(5);
          std::cout << (o.json ? push_json(body, std::time(nullptr)) : push_line(body, std::time(nullptr)))
                    << std::flush;
        }
        break;
      case ipc::ControlClient::Read::Timeout:
      case ipc::ControlClient::Read::Interrupted:
        break;
      case ipc::ControlClient::Read::Closed:
        std::cerr << "noxctl: the agent closed the connection\n";
        return kNoAnswer;
      default:
        std::cerr << "noxctl: reading from the agent failed: " << s.client().error() << "\n";
        return kNoAnswer;
    }
  }
  // Asks the agent to stop pushes before leaving. The result of the send is not checked.
  s.client().send("stop:");
  return kOk;
}

// Dispatches by command name, and each branch returns an exit status. Tree changes share one
// pattern: refuse names holding ")", precheck against the status document, then send the change
// and read 1 or 0.
int run(const Options& o, const Command& c) {
  Session s(o);
  // A copy of the options' cluster, captured by reference in the precheck lambdas below.
  const std::string cluster = o.cluster;
  const std::string& cmd = o.command;
  std::string answer;
  if (cmd == "status") return cmd_status(s, o);
  if (cmd == "check") return cmd_check(s);
  if (cmd == "metrics") return cmd_metrics(s);
  if (cmd == "show-config") return cmd_show_config(s);
  if (cmd == "settings") {
    if (const int rc = s.request("get.protect_setting", answer)) return rc;
    std::cout << answer << "\n";
    return kOk;
  }
  if (cmd == "get") return cmd_get(s, o);
  if (cmd == "set") return cmd_set(s, o);
  if (cmd == "add-remote") {
    if (!check_item_name(cluster, "cluster")) return kUsage;
    std::vector<std::string> fields = o.args;
    // fields holds NAME, PORT, MODEL and POWER-BY. The power source is normalised before both the
    // check and the sent text, so an empty one is checked and sent as Master.
    fields[3] = power_by_argument(fields[3]);
    if (const int rc = precheck(s, "add remote " + o.args[0], [&](const status::Document& doc) {
          return add_remote_problem(doc, cluster, fields[0], fields[3]);
        }))
      return rc;
    // The parent cluster, empty for the root, goes inside the parentheses. The four fields follow,
    // joined by commas with escaping.
    return s.change("fn.cluster.add_remote(" + cluster + ")" + ipc::join_escaped(fields, ','),
                    "add remote " + o.args[0]);
  }
  if (cmd == "add-cluster") {
    if (!check_item_name(cluster, "cluster")) return kUsage;
    if (const int rc = precheck(s, "add cluster " + o.args[0], [&](const status::Document& doc) {
          return add_cluster_problem(doc, cluster, o.args[0]);
        }))
      return rc;
    return s.change("fn.cluster.add_cluster(" + cluster + ")" + o.args[0], "add cluster " + o.args[0]);
  }
  if (cmd == "move") {
    // An empty target moves the node to the root.
    const std::string target = o.args.size() > 1 ? o.args[1] : "";
    if (!check_item_name(target, "cluster")) return kUsage;
    if (const int rc = precheck(s, "move " + o.args[0],
                                [&](const status::Document& doc) { return move_problem(doc, o.args[0], target); }))
      return rc;
    return s.change("fn.cluster.add(" + target + ")" + o.args[0],
                    "move " + o.args[0] + (target.empty() ? " to the root" : " into " + target));
  }
  if (cmd == "remove") {
    if (!check_item_name(cluster, "cluster")) return kUsage;
    if (const int rc = precheck(s, "remove " + o.args[0],
                                [&](const status::Document& doc) { return remove_problem(doc, cluster, o.args[0]); }))
      return rc;
    return s.change("fn.cluster.remove(" + cluster + ")" + o.args[0], "remove " + o.args[0]);
  }
  if (cmd == "rename-cluster") {
    // Only the cluster name sits inside the parentheses, so only it is checked for ")".
    if (!check_item_name(o.args[0], "cluster")) return kUsage;
    if (const int rc = precheck(s, "rename cluster " + o.args[0], [&](const status::Document& doc) {
          return rename_problem(doc, o.args[0], o.args[1]);
        }))
      return rc;
    return s.change("fn.cluster.set_name(" + o.args[0] + ")" + o.args[1], "rename cluster " + o.args[0]);
  }
  if (cmd == "set-remote-model" || cmd == "set-remote-power") {
    if (!check_item_name(o.args[0], "remote")) return kUsage;
    // The model is sent as the agent's property type, the power source as power.
    const std::string property = cmd == "set-remote-model" ? "type" : "power";
    const std::string value = property == "power" ? power_by_argument(o.args[1]) : o.args[1];
    if (const int rc = precheck(s, "change remote " + o.args[0], [&](const status::Document& doc) {
          return remote_change_problem(doc, o.args[0], property == "power", value);
        }))
      return rc;
    return s.change("set.remote." + property + "(" + o.args[0] + ")" + value, "change remote " + o.args[0]);
  }
  if (cmd == "save") return s.change("save_config", "save its configuration");
  if (cmd == "debug-on") return s.change("run_at_debug_mode", "turn debug mode on");
  if (cmd == "exit") return s.change("face_exit", "exit");
  if (cmd == "protect-now") return cmd_protect_now(s, o);
  if (cmd == "test-shutdown" || cmd == "cancel") {
    // cancel has a fixed body. For test-shutdown, o.delay below 0 means --delay was not given and
    // the plain form is sent; otherwise the seconds follow test_shutdown(.
    const std::string body = cmd == "cancel" ? "cancel_sequence"
                             : o.delay < 0   ? "test_shutdown"
                                             : "test_shutdown(" + std::to_string(o.delay);
    if (const int rc = s.request(body, answer)) return rc;
    std::string message;
    // The explain functions turn the answer into a message and an exit status. Success goes to
    // standard output, anything else to standard error with the noxctl prefix.
    const int rc = cmd == "cancel" ? explain_cancel(answer, message) : explain_test_shutdown(answer, message);
    (rc == kOk ? std::cout : std::cerr) << (rc == kOk ? "" : "noxctl: ") << message << "\n";
    return rc;
  }
  if (cmd == "watch") return cmd_watch(s, o);
  if (cmd == "raw") {
    std::string reply;
    // TEXT goes out as is, with no request: prefix added. exchange still refuses an oversized
    // message and skips pushes.
    if (const int rc = s.exchange(o.args[0], reply)) return rc;
    std::cout << reply << "\n";
    // Only the exact reply response:0 counts as refused. Every other reply exits with kOk.
    return reply == "response:0" ? kRefused : kOk;
  }
  // Reached only when a command in the table has no branch above.
  return usage(std::string("no handler for ") + c.name);
}

}  // namespace
}  // namespace noxctl

// Parses the options, answers the help forms, then checks the arguments against the command's row
// before any connection is made.
int main(int argc, char** argv) {
  using namespace noxctl;
  // With SIGPIPE ignored, writing to a connection the agent has closed fails with EPIPE, which
  // exchange reports as not admitted.
  signal(SIGPIPE, SIG_IGN);
  Options o;
  std::string error;
  if (!parse_options(std::vector<std::string>(argv + 1, argv + argc), o, error)) return usage(error);
  // With no command or with help, help COMMAND prints that command's text. Otherwise the general
  // help goes to standard output when it was asked for, and to standard error with kUsage when no
  // command was given.
  if (o.command.empty() || o.command == "help") {
    const Command* c = o.args.empty() ? nullptr : find_command(o.args[0]);
    if (c) {
      std::cout << "usage: noxctl " << c->usage << "\n\n" << c->help << "\n";
      if (c->name == std::string("set") || c->name == std::string("get")) std::cout << "\n" << settings_help();
      return kOk;
    }
    general_help(o.help || o.command == "help" ? std::cout : std::cerr);
    return o.help || o.command == "help" ? kOk : kUsage;
  }
  const Command* c = find_command(o.command);
  if (!c) return usage("unknown command " + o.command);
  if (o.help) {
    std::cout << "usage: noxctl " << c->usage << "\n\n" << c->help << "\n";
    if (c->name == std::string("set") || c->name == std::string("get")) std::cout << "\n" << settings_help();
    return kOk;
  }
  // Counts come from the table: add-remote needs exactly 4 arguments, and get 1 or 2.
  if (o.args.size() < c->min_args || o.args.size() > c->max_args) return usage("usage: noxctl " + std::string(c->usage));
  if (o.cluster_given && !c->takes_cluster) return usage(std::string(c->name) + " does not take --cluster");
  if (o.yes && !c->takes_yes) return usage(std::string(c->name) + " does not take --yes");
  // Each option is refused for commands that do not use it, so nothing given on the command line
  // is dropped unnoticed.
  if (o.json && o.command != "status" && o.command != "watch") return usage("--json applies to status and watch");
  // A delay below 0 means --delay was not given.
  if (o.delay >= 0 && o.command != "test-shutdown") return usage("--delay applies to test-shutdown");
  return run(o, *c);
}
