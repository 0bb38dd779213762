/*
 * Turns the device tree into a status Document and carries it as text and back. build copies the
 * agent facts and the root's verdict, then walk goes depth first, adding a ClusterState for each
 * cluster below the root before its children and a RemoteState for each remote. encode writes the
 * header and then one Record per line, with every value passed through escape. decode checks the
 * header, splits each line at tabs, unescapes the fields into a map and fills a fresh Document,
 * keeping the struct defaults for missing or unreadable keys. The event helpers map between event
 * codes, configuration keys and status digits.
 */
#include "ipc/status_document.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <sstream>

#include "model/tree.h"

namespace status {

namespace {

// Indexed by event code: position i names the event whose digit is the i-th in a status text, and
// event_key and event_code both depend on this order.
constexpr const char* kEventKeys[kEventCount] = {"AcFail", "BatteryLow", "Overload", "OverTp", "WSS",
                                                 "SSS",    "EMPTp",      "EMPHum",   "EMPCt1", "EMPCt2",
                                                 "Capacity", "RemainTime", "LS1",    "LS2"};

// Doubling the backslash keeps the escapes readable. A literal backslash followed by t, as in
// C:\temp, is written as two backslashes and then t, so unescape gives back one backslash and a
// plain t rather than a tab.
std::string escape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string unescape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A lone backslash at the very end has nothing to escape and is kept as it is.
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    // Any other escaped character stands for itself, so a doubled backslash becomes one.
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

// One wire line: the kind, then a tab and key=value for each add, in call order. Keys are written
// unescaped, and every key here is a fixed literal without tabs or '='.
class Record {
 public:
  explicit Record(const char* kind) : text_(kind) {}
  Record& add(const char* key, const std::string& value) {
    text_ += std::string("\t") + key + "=" + escape(value);
    return *this;
  }
  Record& add(const char* key, long long value) { return add(key, std::to_string(value)); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Splits at tabs; a tab inside a value is always escaped, so every tab separates.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    // An empty line gives one empty part and a trailing tab gives a final empty part, so the
    // result always has parts[0] for decode to read as the kind.
    parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return parts;
    start = tab + 1;
  }
}

// The whole string must be a decimal number: "12" gives 12, while "12s" and "" fail and leave out
// untouched. strtoll accepts leading blanks and a sign, so " -3" passes.
bool to_number(const std::string& s, long long& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (*end != '\0') return false;
  out = v;
  return true;
}

// The root gets no ClusterState of its own, since its verdict and name go into the host record.
void walk(const Cluster& c, bool is_root, std::time_t now, Document& doc) {
  if (!is_root) {
    ClusterState k;
    k.name = c.name;
    k.verdict = c.getShutStatus();
    // Counts only remotes directly in this cluster; remotes in nested clusters are counted by
    // those clusters.
    for (const auto& child : c.children) k.members += child->isRemote() ? 1 : 0;
    doc.clusters.push_back(k);
  }
  for (const auto& child : c.children) {
    if (!child->isRemote()) {
      // Every child that is not a remote is treated as a Cluster and visited before the next
      // sibling, which gives the depth-first order of remotes.
      walk(static_cast<const Cluster&>(*child), false, now, doc);
      continue;
    }
    const Remote& r = static_cast<const Remote&>(*child);
    RemoteState s;
    s.name = r.name;
    // Remotes directly under the root get an empty cluster name.
    s.cluster = is_root ? std::string() : c.name;
    s.model = r.getModel();
    s.ip = r.getIp();
    s.host_name = r.getHostName();
    s.power_by = r.getPowerBy();
    s.connection = r.getConnStatus();
    s.status = r.reportedStatus();
    s.last_word = r.holdsLastWord();
    s.events = r.eventStatusText();
    s.power_source = r.getPowerSource();
    s.ups_shutdown_delay = r.getUpsShutdownDelay();
    const std::time_t heard = r.lastRecvTime.load();
    // A heard time of 0 or less leaves last_heard at -1 (never heard). Otherwise it is the age in
    // seconds: now 1000 and heard 990 give 10. A clock that has gone back gives 0.
    if (heard > 0) s.last_heard = now > heard ? static_cast<long long>(now - heard) : 0;
    doc.remotes.push_back(s);
  }
}

}  // namespace

// Digits past kEventCount are ignored and a short text simply yields fewer codes, so "0020" gives
// {2}.
std::vector<int> active_events(const std::string& digits) {
  std::vector<int> codes;
  for (std::size_t i = 0; i < digits.size() && i < static_cast<std::size_t>(kEventCount); ++i)
    if (digits[i] == '2' || digits[i] == '3') codes.push_back(static_cast<int>(i));
  return codes;
}

// An out-of-range code gives an empty key instead of reading outside the table.
const char* event_key(int code) { return code >= 0 && code < kEventCount ? kEventKeys[code] : ""; }

int event_code(const std::string& key_or_code) {
  // All-digit input is read as a code. Anything longer than two digits is rejected before atoi, so
  // "7" gives 7 but "007" gives -1.
  if (!key_or_code.empty() && key_or_code.find_first_not_of("0123456789") == std::string::npos) {
    if (key_or_code.size() > 2) return -1;
    const int code = std::atoi(key_or_code.c_str());
    return code < kEventCount ? code : -1;
  }
  // Keys compare case-insensitively, so "acfail" gives 0. The unsigned char cast keeps tolower
  // defined for bytes above 0x7f.
  for (int code = 0; code < kEventCount; ++code) {
    const std::string key = kEventKeys[code];
    if (key.size() != key_or_code.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(key[i])) ==
             std::tolower(static_cast<unsigned char>(key_or_code[i]));
    if (same) return code;
  }
  return -1;
}

Document build(const Cluster& root, const AgentFacts& facts, std::time_t now) {
  Document doc;
  doc.version = facts.version;
  // If the clock reads earlier than the start, uptime is 0 instead of negative.
  doc.uptime = now > facts.started ? static_cast<long long>(now - facts.started) : 0;
  doc.base_dir = facts.base_dir;
  doc.config_path = facts.config_path;
  doc.action = facts.action;
  doc.sequence = facts.sequence;
  doc.host_verdict = root.getShutStatus();
  doc.root_name = root.name;
  walk(root, true, now, doc);
  return doc;
}

std::string encode(const Document& doc) {
  std::string out = kHeader;
  // Each record is prefixed with a line feed, so the text ends without one after the last record.
  const auto line = [&out](const Record& r) { out += "\n" + r.text(); };
  line(Record("agent")
           .add("version", doc.version)
           .add("uptime", doc.uptime)
           .add("base_dir", doc.base_dir)
           .add("config", doc.config_path)
           .add("action", doc.action));
  Record seq("sequence");
  // An unknown sequence is written with stage "unknown", which decode's to_number rejects, so
  // known comes back false.
  if (doc.sequence.known) {
    seq.add("stage", doc.sequence.stage);
    // Written only when it is 0 or more, because decode restores a missing value as -1.
    if (doc.sequence.seconds_left >= 0) seq.add("seconds_left", doc.sequence.seconds_left);
    // Only while one runs: the record is otherwise as earlier versions wrote it.
    if (doc.sequence.rehearsal_stage != 0) {
      seq.add("rehearsal_stage", doc.sequence.rehearsal_stage);
      if (doc.sequence.rehearsal_seconds_left >= 0) seq.add("rehearsal_seconds_left", doc.sequence.rehearsal_seconds_left);
    }
  } else {
    seq.add("stage", "unknown");
  }
  line(seq);
  line(Record("host").add("verdict", doc.host_verdict).add("name", doc.root_name));
  for (const auto& c : doc.clusters)
    line(Record("cluster").add("name", c.name).add("verdict", c.verdict).add("members", c.members));
  for (const auto& r : doc.remotes) {
    Record rec("remote");
    rec.add("name", r.name)
        .add("cluster", r.cluster)
        .add("connection", r.connection)
        .add("status", r.status)
        .add("events", r.events)
        .add("power_source", r.power_source)
        .add("power_by", r.power_by)
        .add("ups_shutdown_delay", static_cast<long long>(r.ups_shutdown_delay));
    // Left out when never heard; decode's default of -1 gives it back.
    if (r.last_heard >= 0) rec.add("last_heard", r.last_heard);
    // Written only when set, and decode sets it only on exactly 1.
    if (r.last_word) rec.add("last_word", 1);
    rec.add("model", r.model).add("ip", r.ip).add("host_name", r.host_name);
    line(rec);
  }
  return out;
}

bool decode(const std::string& text, Document& doc) {
  std::istringstream in(text);
  std::string line;
  // Only the first line is matched, and it must equal kHeader exactly. doc is reset only after
  // this check, so a rejected text leaves the caller's doc untouched.
  if (!std::getline(in, line) || line != kHeader) return false;
  doc = Document();
  while (std::getline(in, line)) {
    const std::vector<std::string> parts = split_tabs(line);
    std::map<std::string, std::string> f;
    for (std::size_t i = 1; i < parts.size(); ++i) {
      const std::size_t eq = parts[i].find('=');
      // A field without '=' is skipped. The key ends at the first '=', so values may contain '='.
      // When a key repeats, the later field wins.
      if (eq != std::string::npos) f[parts[i].substr(0, eq)] = unescape(parts[i].substr(eq + 1));
    }
    // Returns the fallback both when the key is missing and when its value is not a whole number.
    const auto num = [&f](const char* key, long long fallback) {
      long long v = fallback;
      const auto it = f.find(key);
      if (it != f.end() && !to_number(it->second, v)) v = fallback;
      return v;
    };
    // Kinds that match no branch below are skipped.
    const std::string& kind = parts[0];
    if (kind == "agent") {
      doc.version = f["version"];
      doc.uptime = num("uptime", 0);
      doc.base_dir = f["base_dir"];
      doc.config_path = f["config"];
      doc.action = static_cast<int>(num("action", 0));
    } else if (kind == "sequence") {
      long long stage = 0;
      // known is true only when stage parses as a number.
      doc.sequence.known = to_number(f["stage"], stage);
      doc.sequence.stage = static_cast<int>(stage);
      doc.sequence.seconds_left = num("seconds_left", -1);
      doc.sequence.rehearsal_stage = static_cast<int>(num("rehearsal_stage", 0));
      doc.sequence.rehearsal_seconds_left = num("rehearsal_seconds_left", -1);
    } else if (kind == "host") {
      doc.host_verdict = static_cast<int>(num("verdict", 0));
      doc.root_name = f["name"];
    } else if (kind == "cluster") {
      ClusterState c;
      c.name = f["name"];
      c.verdict = static_cast<int>(num("verdict", 0));
      c.members = static_cast<int>(num("members", 0));
      doc.clusters.push_back(c);
    } else if (kind == "remote") {
      RemoteState r;
      r.name = f["name"];
      r.cluster = f["cluster"];
      r.connection = static_cast<int>(num("connection", 0));
      r.status = static_cast<int>(num("status", 0));
      r.events = f["events"];
      r.power_source = static_cast<int>(num("power_source", 0));
      r.power_by = f["power_by"];
      // 65535 is the default meaning unknown delay.
      r.ups_shutdown_delay = static_cast<uint32_t>(num("ups_shutdown_delay", 65535));
      r.last_heard = num("last_heard", -1);
      r.last_word = num("last_word", 0) == 1;
      r.model = f["model"];
      r.ip = f["ip"];
      r.host_name = f["host_name"];
      doc.remotes.push_back(r);
    }
  }
  // Succeeds even when no record follows the header, which leaves every field at its default.
  return true;
}

}  // namespace status
