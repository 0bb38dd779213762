// The status document: the whole state of the agent in one answer, for noxctl's status,
// check and metrics. Built on the control channel's thread from the device tree (under
// tree_mutex) and a few facts only the application knows.
//
// Wire form: a first line "noxstatus 1", then one record a line. A record is its kind
// and fields "key=value", all separated by tabs; a value writes a backslash, a tab, a
// newline and a carriage return as "\\", "\t", "\n" and "\r". Readers skip kinds and keys
// they do not know, so later versions can add both.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class Cluster;

namespace status {

constexpr const char* kHeader = "noxstatus 1";

// Where the shutdown sequence stands, in the stage digits of the "shut_seq:" pushes:
// 0 not running, 1 entered, 2 shutdown delay, 3 script period, 4 protective action.
struct SequenceFacts {
  bool known = false;  // false: the main thread did not answer in time
  int stage = 0;
  long long seconds_left = -1;  // stages 2 and 3; -1 otherwise
  // A shutdown rehearsal runs the same stages apart from the real sequence (whose stage
  // stays 0): 0 none, 1 between stages, 2 its delay, 3 its script period.
  int rehearsal_stage = 0;
  long long rehearsal_seconds_left = -1;  // rehearsal stages 2 and 3; -1 otherwise
};

// What the application tells about itself.
struct AgentFacts {
  std::string version;
  std::time_t started = 0;  // clock time of the start
  std::string base_dir;     // ends in "/"
  std::string config_path;
  int action = 0;  // the Action setting
  SequenceFacts sequence;
};

struct RemoteState {
  std::string name;
  std::string cluster;  // the parent cluster's name; empty directly under the root
  std::string model, ip, host_name, power_by;
  int connection = 0;  // 0 NotResolved, 1 NotConnected, 2 Connected
  int status = 0;      // shutdown status 0..3 the card reports (Unknown while not connected)
  std::string events;  // fourteen digits, one per event code
  int power_source = 0;
  uint32_t ups_shutdown_delay = 65535;  // 65535: unknown
  long long last_heard = -1;            // seconds since the last datagram; -1 never heard
  bool last_word = false;  // lost while Shutting: that last report still counts for the verdict
};

struct ClusterState {
  std::string name;
  int verdict = 0;  // getShutStatus of the cluster
  int members = 0;  // remotes directly in it
};

struct Document {
  std::string version;
  long long uptime = 0;
  std::string base_dir, config_path;
  int action = 0;
  int host_verdict = 0;  // getShutStatus of the root
  std::string root_name;  // usually empty; no other node may take it
  SequenceFacts sequence;
  std::vector<ClusterState> clusters;  // tree order
  std::vector<RemoteState> remotes;    // tree order, depth first
};

// The event codes whose entry is Warning or Shutting in a fourteen-digit status text.
std::vector<int> active_events(const std::string& digits);

// The key of an event code as the configuration file names it ("AcFail" ... "LS2"), and
// the code of such a key (any case) or of a decimal code 0..13; -1 when neither.
const char* event_key(int code);
int event_code(const std::string& key_or_code);

// The document of the tree at time now. The caller holds tree_mutex.
Document build(const Cluster& root, const AgentFacts& facts, std::time_t now);

std::string encode(const Document& doc);
// False when the text is not a status document (an agent that does not know the request
// answers empty).
bool decode(const std::string& text, Document& doc);

}  // namespace status
