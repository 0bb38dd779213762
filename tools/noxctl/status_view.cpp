/*
 * Renders a parsed status document four ways: a readable report, a JSON object, a one-line
 * monitoring check with its state, and gauges in Prometheus text format. All four read the same
 * remote, cluster and sequence facts and share the helpers here for names, durations and stage
 * wording, so a change to stage_text shows in both the report and the check. Unknown values come
 * as sentinels: 65535 for a UPS shutdown delay, a negative last_heard or seconds left, and
 * sequence.known false. The outputs mostly turn these into words, null or a missing sample rather
 * than the raw number.
 */
#include "status_view.h"

#include <sstream>
#include <vector>

#include "helper/msg_helper.h"
#include "render.h"

namespace noxctl {

namespace {

// A UPS shutdown delay of this value counts as unknown: the report says "unknown", JSON writes
// null and no metric sample is written.
constexpr uint32_t kNoDelay = 65535;

template <std::size_t N>
std::string table_text(const std::array<const char*, N>& table, int index) {
  // An index outside the table prints as its number, so an unexpected status still shows
  // something.
  return index >= 0 && static_cast<std::size_t>(index) < N ? table[index] : std::to_string(index);
}

std::string status_name(int s) { return table_text(NOXMsgHelper::status_names, s); }
std::string connection_name(int c) { return table_text(NOXMsgHelper::connect_names, c); }

// Below a minute the exact seconds; above, days, hours and minutes with the seconds dropped: 90061
// gives "1 d 1 h 1 min", 3600 gives "1 h 0 min".
std::string duration(long long s) {
  if (s < 60) return std::to_string(s) + " s";
  std::string out;
  if (s >= 86400) out += std::to_string(s / 86400) + " d ";
  if (s >= 3600) out += std::to_string(s / 3600 % 24) + " h ";
  return out + std::to_string(s / 60 % 60) + " min";
}

std::string stage_text(const status::SequenceFacts& q) {
  if (!q.known) return "unknown (the agent's main thread did not answer in time)";
  switch (q.stage) {
    case 0: return "not running";
    case 1: return "entered";
    case 2: return "shutdown delay, " + std::to_string(q.seconds_left) + " s left";
    case 3: return "shutdown script running, " + std::to_string(q.seconds_left) + " s left";
    case 4: return "protective action under way";
    default: return "stage " + std::to_string(q.stage);
  }
}

// Where a running rehearsal stands, in the words of the real sequence's stages.
std::string rehearsal_text(const status::SequenceFacts& q) {
  // Marked known so a rehearsal never reads as unknown; callers check doc.sequence.known before
  // asking.
  status::SequenceFacts stages;
  stages.known = true;
  stages.stage = q.rehearsal_stage;
  stages.seconds_left = q.rehearsal_seconds_left;
  return stage_text(stages);
}

// "Ac Fail (Warning), Battery Low (Shutting)", or empty.
std::string active_text(const std::string& digits) {
  std::string out;
  // Each active event's status is the digit at its own position in digits, shown by status name.
  for (int code : status::active_events(digits))
    out += (out.empty() ? "" : ", ") + std::string(NOXMsgHelper::event_names[code]) + " (" +
           status_name(digits[code] - '0') + ")";
  return out;
}

// Connection state 2 is the only one counted as connected, by the check, the metrics and nothing
// else here.
bool connected(const status::RemoteState& r) { return r.connection == 2; }

std::string json_number_or_null(long long v, bool present) { return present ? std::to_string(v) : "null"; }

std::string remote_json(const status::RemoteState& r) {
  std::string events;
  for (int code : status::active_events(r.events))
    events += (events.empty() ? "" : ",") + json_string(status::event_key(code));
  // Both the raw events string and the keys of the active events go out; an empty cluster becomes
  // null.
  return "{\"name\":" + json_string(r.name) +
         ",\"cluster\":" + (r.cluster.empty() ? std::string("null") : json_string(r.cluster)) +
         ",\"connection\":" + std::to_string(r.connection) + ",\"status\":" + std::to_string(r.status) +
         ",\"ups_shutdown_delay\":" + json_number_or_null(r.ups_shutdown_delay, r.ups_shutdown_delay != kNoDelay) +
         ",\"power_source\":" + std::to_string(r.power_source) + ",\"power_by\":" + json_string(r.power_by) +
         ",\"events\":" + json_string(r.events) + ",\"active_events\":[" + events + "]" +
         ",\"last_heard\":" + json_number_or_null(r.last_heard, r.last_heard >= 0) +
         ",\"last_word\":" + (r.last_word ? "true" : "false") + ",\"model\":" +
         json_string(r.model) + ",\"ip\":" + json_string(r.ip) + ",\"host_name\":" + json_string(r.host_name) + "}";
}

// One metric family: its help and type lines, then its samples.
class Family {
 public:
  // The HELP and TYPE lines are written as soon as a Family is built, so metrics_text first checks
  // where samples may be missing; out_ refers to the caller's string, which must outlive the
  // Family.
  Family(std::string& out, const std::string& name, const std::string& help) : out_(out), name_(name) {
    out_ += "# HELP " + name + " " + help + "\n# TYPE " + name + " gauge\n";
  }
  // Labels are written in the given order with escaped values: labels {remote "a"} and value 1
  // give name{remote="a"} 1.
  Family& sample(const std::vector<std::pair<std::string, std::string>>& labels, long long value) {
    out_ += name_;
    if (!labels.empty()) {
      out_ += "{";
      for (std::size_t i = 0; i < labels.size(); ++i)
        out_ += (i ? "," : "") + labels[i].first + "=\"" + metrics_label_value(labels[i].second) + "\"";
      out_ += "}";
    }
    out_ += " " + std::to_string(value) + "\n";
    return *this;
  }

 private:
  std::string& out_;
  std::string name_;
};

}  // namespace

std::string document_text(const status::Document& doc) {
  std::ostringstream out;
  out << "Noxguard " << doc.version << ", up " << duration(doc.uptime) << ", working directory " << doc.base_dir
      << "\n"
      << "Configuration: " << doc.config_path << "\n"
      << "Action: " << NOXMsgHelper::action_name_text(doc.action) << "\n"
      << "Host verdict: " << status_name(doc.host_verdict) << "\n"
      << "Shutdown sequence: " << stage_text(doc.sequence) << "\n";
  // The rehearsal line appears only while one runs and the stage facts are known.
  if (doc.sequence.known && doc.sequence.rehearsal_stage != 0)
    out << "Shutdown rehearsal (nothing will be switched off): " << rehearsal_text(doc.sequence) << "\n";
  if (!doc.clusters.empty()) out << "\n";
  for (const auto& c : doc.clusters)
    out << "Cluster " << c.name << ": " << status_name(c.verdict) << ", "
        << (c.members == 0 ? std::string("no remotes") : std::to_string(c.members) + (c.members == 1 ? " remote" : " remotes"))
        << "\n";
  // With no remotes, the report ends after the clusters.
  if (doc.remotes.empty()) {
    out << "\nNo remotes are configured.\n";
    return out.str();
  }
  for (const auto& r : doc.remotes) {
    const std::string active = active_text(r.events);
    out << "\n"
        << r.name << (r.cluster.empty() ? "" : " [" + r.cluster + "]") << "\n"
        << "  Connection: " << connection_name(r.connection)
        << (r.last_heard >= 0 ? ", last heard " + duration(r.last_heard) + " ago" : ", never heard") << "\n"
        << "  Status: " << status_name(r.status) << (active.empty() ? "" : ": " + active) << "\n"
        << (r.last_word ? "  Lost while Shutting: its last report still counts\n" : "")
        << "  Power by: " << (r.power_by.empty() ? std::string("Master") : r.power_by) << ", power source " << r.power_source << "\n"
        << "  UPS shutdown delay: "
        << (r.ups_shutdown_delay == kNoDelay ? std::string("unknown") : std::to_string(r.ups_shutdown_delay) + " s")
        << "\n";
    std::string about;
    // Model, IP and host name share one line, each only if non-empty, and the line is dropped when
    // all three are empty.
    for (const auto& part : {std::make_pair("Model: ", &r.model), std::make_pair("IP: ", &r.ip),
                             std::make_pair("host name: ", &r.host_name)})
      if (!part.second->empty()) about += (about.empty() ? "" : ", ") + std::string(part.first) + *part.second;
    if (!about.empty()) out << "  " << about << "\n";
  }
  return out.str();
}

std::string document_json(const status::Document& doc) {
  std::string clusters, remotes;
  for (const auto& c : doc.clusters)
    clusters += (clusters.empty() ? "" : ",") + std::string("{\"name\":") + json_string(c.name) +
                ",\"verdict\":" + std::to_string(c.verdict) + ",\"members\":" + std::to_string(c.members) + "}";
  for (const auto& r : doc.remotes) remotes += (remotes.empty() ? "" : ",") + remote_json(r);
  const status::SequenceFacts& q = doc.sequence;
  // Seconds are null when the stage is unknown or no countdown runs (negative).
  const std::string sequence = "{\"stage\":" + json_number_or_null(q.stage, q.known) +
                               ",\"seconds\":" + json_number_or_null(q.seconds_left, q.known && q.seconds_left >= 0) +
                               "}";
  const std::string rehearsal =
      "{\"stage\":" + json_number_or_null(q.rehearsal_stage, q.known) + ",\"seconds\":" +
      json_number_or_null(q.rehearsal_seconds_left, q.known && q.rehearsal_seconds_left >= 0) + "}";
  return "{\"version\":" + json_string(doc.version) + ",\"uptime\":" + std::to_string(doc.uptime) +
         ",\"base_dir\":" + json_string(doc.base_dir) + ",\"config\":" + json_string(doc.config_path) +
         ",\"action\":" + std::to_string(doc.action) + ",\"verdict\":" + std::to_string(doc.host_verdict) +
         ",\"sequence\":" + sequence + ",\"rehearsal\":" + rehearsal + ",\"clusters\":[" + clusters + "],\"remotes\":[" + remotes + "]}\n";
}

CheckResult check_document(const status::Document& doc) {
  std::vector<std::string> critical, warning;
  // Critical: any remote not connected, any cluster or the host Shutting (3), or a real sequence
  // past stage 0.
  for (const auto& r : doc.remotes)
    if (!connected(r)) critical.push_back(r.name + " not connected");
  for (const auto& c : doc.clusters)
    if (c.verdict == 3) critical.push_back("cluster " + c.name + " Shutting");
  if (doc.host_verdict == 3) critical.push_back("host verdict Shutting");
  // Warnings: unknown stage, a running rehearsal, no remotes at all, and connected remotes in
  // Warning (2).
  if (!doc.sequence.known)
    warning.push_back("shutdown sequence stage unknown");
  else if (doc.sequence.stage != 0)
    critical.push_back("shutdown sequence: " + stage_text(doc.sequence));
  if (doc.sequence.known && doc.sequence.rehearsal_stage != 0)
    warning.push_back("shutdown rehearsal: " + rehearsal_text(doc.sequence));
  if (doc.remotes.empty()) warning.push_back("no remotes configured");
  for (const auto& r : doc.remotes) {
    const std::string active = active_text(r.events);
    if (connected(r) && r.status == 2) warning.push_back(r.name + " Warning" + (active.empty() ? "" : ": " + active));
  }
  // The host Warning verdict is added only when no other warning already explains it.
  if (doc.host_verdict == 2 && warning.empty()) warning.push_back("host verdict Warning");

  CheckResult res;
  const auto joined = [](const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "; ") + p;
    return out;
  };
  if (!critical.empty()) {
    res.state = kCheckCritical;
    // A critical line carries the warnings too, after the critical parts.
    res.line = "NOXGUARD CRITICAL: " + joined(critical) + (warning.empty() ? "" : "; " + joined(warning));
  } else if (!warning.empty()) {
    res.state = kCheckWarning;
    res.line = "NOXGUARD WARNING: " + joined(warning);
  } else {
    res.state = kCheckOk;
    // Reached only with at least one remote, all connected, so the count is of connected remotes:
    // one gives "1 remote connected".
    res.line = "NOXGUARD OK: " + std::to_string(doc.remotes.size()) +
               (doc.remotes.size() == 1 ? " remote" : " remotes") + " connected, host verdict " +
               status_name(doc.host_verdict);
  }
  res.line += "\n";
  return res;
}

CheckResult check_unknown(const std::string& why) {
  CheckResult res;
  res.state = kCheckUnknown;
  res.line = "NOXGUARD UNKNOWN: " + why + "\n";
  return res;
}

// Escapes backslash, double quote and newline, as the Prometheus text format requires inside label
// values.
std::string metrics_label_value(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::string metrics_text(const status::Document& doc, bool reachable) {
  std::string out;
  // noxguard_up is always written; an unreachable agent gives only this one sample, 0.
  Family(out, "noxguard_up", "Whether the agent answered noxctl (1) or not (0).").sample({}, reachable ? 1 : 0);
  if (!reachable) return out;
  Family(out, "noxguard_info", "The agent's version; always 1.").sample({{"version", doc.version}}, 1);
  Family(out, "noxguard_uptime_seconds", "Seconds since the agent started.").sample({}, doc.uptime);
  Family(out, "noxguard_action", "The Action setting: 0 events only reported, 1 power off, 2 hibernate.")
      .sample({}, doc.action);
  Family(out, "noxguard_host_verdict", "Shutdown verdict of the whole tree: 0 Unknown, 1 Normal, 2 Warning, 3 Shutting.")
      .sample({}, doc.host_verdict);
  // Sequence and rehearsal gauges are left out when the stage is unknown, and their seconds only
  // appear while a countdown runs.
  if (doc.sequence.known) {
    Family(out, "noxguard_sequence_stage",
           "Shutdown sequence: 0 not running, 1 entered, 2 delay, 3 script, 4 protective action.")
        .sample({}, doc.sequence.stage);
    if (doc.sequence.seconds_left >= 0)
      Family(out, "noxguard_sequence_seconds_left", "Seconds left of the shutdown delay or the script period.")
          .sample({}, doc.sequence.seconds_left);
    Family(out, "noxguard_rehearsal_stage",
           "Shutdown rehearsal (noxctl test-shutdown): 0 none, 1 between stages, 2 delay, 3 script.")
        .sample({}, doc.sequence.rehearsal_stage);
    if (doc.sequence.rehearsal_seconds_left >= 0)
      Family(out, "noxguard_rehearsal_seconds_left", "Seconds left of the rehearsal's delay or script period.")
          .sample({}, doc.sequence.rehearsal_seconds_left);
  }
  if (!doc.clusters.empty()) {
    Family f(out, "noxguard_cluster_verdict", "Shutdown verdict of a cluster: 0 Unknown, 1 Normal, 2 Warning, 3 Shutting.");
    for (const auto& c : doc.clusters) f.sample({{"cluster", c.name}}, c.verdict);
  }
  if (doc.remotes.empty()) return out;
  // Every remote sample carries remote and cluster labels, with an empty cluster written as an
  // empty value.
  const auto labels = [](const status::RemoteState& r) {
    return std::vector<std::pair<std::string, std::string>>{{"remote", r.name}, {"cluster", r.cluster}};
  };
  {
    Family f(out, "noxguard_remote_connected", "Whether the card is connected (1) or not (0).");
    for (const auto& r : doc.remotes) f.sample(labels(r), connected(r) ? 1 : 0);
  }
  {
    Family f(out, "noxguard_remote_status", "Shutdown status of a card: 0 Unknown, 1 Normal, 2 Warning, 3 Shutting.");
    for (const auto& r : doc.remotes) f.sample(labels(r), r.status);
  }
  {
    Family f(out, "noxguard_remote_event_status",
             "Status of one event of a card: 0 Unknown, 1 Normal, 2 Warning, 3 Shutting.");
    for (const auto& r : doc.remotes)
      for (std::size_t i = 0; i < r.events.size() && i < 14; ++i) {
        auto l = labels(r);
        l.emplace_back("event", status::event_key(static_cast<int>(i)));
        f.sample(l, r.events[i] - '0');
      }
  }
  {
    Family f(out, "noxguard_remote_power_source", "Power-source value of the card's last notification.");
    for (const auto& r : doc.remotes) f.sample(labels(r), r.power_source);
  }
  // The delay and last-heard families are written only if some remote has a known value, and then
  // only those remotes are sampled.
  bool any_delay = false, any_heard = false;
  for (const auto& r : doc.remotes) {
    any_delay = any_delay || r.ups_shutdown_delay != kNoDelay;
    any_heard = any_heard || r.last_heard >= 0;
  }
  if (any_delay) {
    Family f(out, "noxguard_remote_ups_shutdown_delay_seconds", "The UPS's own shutdown delay, where known.");
    for (const auto& r : doc.remotes)
      if (r.ups_shutdown_delay != kNoDelay) f.sample(labels(r), r.ups_shutdown_delay);
  }
  if (any_heard) {
    Family f(out, "noxguard_remote_last_heard_seconds", "Seconds since the card's last datagram, once heard.");
    for (const auto& r : doc.remotes)
      if (r.last_heard >= 0) f.sample(labels(r), r.last_heard);
  }
  return out;
}

}  // namespace noxctl
