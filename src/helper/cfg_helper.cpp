/*
 * Loads the agent's XML configuration file into a settings object and a device tree, and writes
 * them back. A load reads at most kMaxFileBytes of a regular file, has check_xml vet the bytes
 * before the XML parser sees them, requires a NOX document element, and then sends each child
 * element to the tree reader, to the per-event delay reader or to the settings table; anything it
 * cannot use becomes a CfgProblem with its line rather than a failure. Accepted-event flags go
 * only into the report, and apply_events copies them to the process-wide set. A save builds the
 * document through Appender, serialises it into memory, checks its size and replaces the file, or
 * the file a link leads to, through replace_file.
 */
#include "helper/cfg_helper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/intl.h>
#include <wx/xml/xml.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>

#include "helper/atomic_file.h"
#include "helper/base64.h"
#include "helper/event_delays.h"
#include "helper/noxconfig.h"
#include "helper/settings_table.h"
#include "helper/utf8_text.h"
#include "helper/xml_guard.h"
#include "model/tree.h"

namespace {

constexpr mode_t kFileMode = S_IRUSR | S_IWUSR;  // the file holds the password

// Event elements in file order, which is not code order.
constexpr struct {
  // This order is also the order document_text writes the event flags and the event delays in.
  const char* name;
  int code;
} kEventElements[] = {
    {"AcFail", AcFail}, {"BatteryLow", BatteryLow}, {"Overload", Overload}, {"OverTp", OverTp},
    {"EMPTp", EMPTp},   {"EMPHum", EMPHum},         {"EMPCt1", EMPCt1},     {"EMPCt2", EMPCt2},
    {"WSS", WSS},       {"SSS", SSS},               {"Capacity", Capacity}, {"RemainTime", RemainTime},
    {"LS1", LS1},       {"LS2", LS2},
};

// Texts are narrow in the settings and the tree and wide in the XML library; they are UTF-8
// whatever the process locale.
std::string narrow(const wxString& text) { return to_utf8(text); }

wxString widen(const std::string& text) { return from_utf8(text); }

// Empty when the directory's name does not convert, so that nothing lands elsewhere.
std::string file_path(const wxString& dir, const char* name) {
  const std::string d = narrow(dir);
  // A directory name that does not convert is refused; an empty one stays empty and gives the bare
  // file name. No separator is added, so dir is joined to name exactly as given.
  if (d.empty() && !dir.empty()) return std::string();
  return d + name;
}

// Opens only a regular file, and without blocking, so a FIFO or device put in the file's
// place cannot stall the caller.
int open_regular(const std::string& path, struct stat& st) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  // Anything but a regular file is closed again and reported as -1, like an open failure.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

// The system's text for an error, starting in lower case like the parser's reasons.
std::string error_text(int err) {
  std::string text = std::strerror(err);
  // Example: "Permission denied" becomes "permission denied".
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// The whole file into out. A missing name is Missing; anything else that is not a regular,
// readable file is Unreadable, and one larger than max is Refused; reason says why.
CfgLoadReport::Outcome read_small_file(const std::string& path, std::size_t max, std::string& out,
                                       std::string& reason) {
  using Outcome = CfgLoadReport::Outcome;
  struct stat link {};
  // lstat first: only a name that is truly absent is Missing, while a link whose target is gone
  // passes here and fails at the open below.
  if (lstat(path.c_str(), &link) != 0) {
    if (errno == ENOENT) return Outcome::Missing;
    reason = error_text(errno);
    return Outcome::Unreadable;
  }
  const bool is_link = S_ISLNK(link.st_mode);
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    reason = is_link && errno == ENOENT ? "dangling symbolic link" : error_text(errno);
    return Outcome::Unreadable;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const bool dir = S_ISDIR(st.st_mode);
    reason = dir ? (is_link ? "symbolic link to a directory" : "is a directory") : "not a regular file";
    close(fd);
    return Outcome::Unreadable;
  }
  Outcome result = Outcome::Loaded;
  // A file already too large by fstat is not read at all: the loop below does not start.
  if (static_cast<std::size_t>(st.st_size) > max) result = Outcome::Refused;
  std::string bytes;
  char buf[64 * 1024];
  while (result == Outcome::Loaded) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = error_text(errno);
      result = Outcome::Unreadable;
    }
    // n == 0 is the end of the file; a read error also ends the loop, after setting Unreadable.
    if (n <= 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    if (bytes.size() > max) result = Outcome::Refused;  // it may have grown since fstat
  }
  close(fd);
  // max >> 20 rounds down to whole MiB: a max of 1572864 bytes reads "larger than 1 MiB".
  if (result == Outcome::Refused) reason = "larger than " + std::to_string(max >> 20) + " MiB";
  // out is left untouched unless the whole file was read.
  if (result == Outcome::Loaded) out.swap(bytes);
  return result;
}

bool is_element(const wxXmlNode* node, const char* name) {
  return node->GetType() == wxXML_ELEMENT_NODE && node->GetName() == name;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

class Problems {
 public:
  explicit Problems(std::vector<CfgProblem>& out) : out_(out) {}
  // Each problem carries the line of the XML node it is about.
  void add(const wxXmlNode* node, const std::string& text) { out_.push_back(CfgProblem{node->GetLineNumber(), text}); }

 private:
  std::vector<CfgProblem>& out_;
};

// The template that save writes into an empty tree: entries whose empty names keep them
// from loading, and which are therefore no loss.
bool is_template_remote(const wxXmlNode* node) {
  wxString name;
  // The name attribute must be present and empty: a Remote with no name attribute at all is no
  // template and is reported as nameless.
  return is_element(node, "Remote") && node->GetAttribute("name", &name) && name.empty() &&
         node->GetAttribute("serv", wxEmptyString) == Remote::kDefaultServ &&
         node->GetAttribute("model", wxEmptyString).empty() && node->GetAttribute("powerby", wxEmptyString) == "Master";
}

bool is_template_cluster(const wxXmlNode* node) {
  wxString name;
  if (!is_element(node, "Cluster") || !node->GetAttribute("name", &name) || !name.empty()) return false;
  // Text and comment nodes are passed over; a Cluster with no element children, such as <Cluster
  // name=""/>, is a template too.
  for (const wxXmlNode* n = node->GetChildren(); n; n = n->GetNext())
    if (n->GetType() == wxXML_ELEMENT_NODE && !is_template_remote(n)) return false;
  return true;
}

std::size_t count_remotes(const wxXmlNode* cluster) {
  std::size_t n = 0;
  // Direct Remote children only, counted for the skip messages.
  for (const wxXmlNode* c = cluster->GetChildren(); c; c = c->GetNext()) n += is_element(c, "Remote");
  return n;
}

std::string with_remotes(std::size_t n) {
  if (n == 0) return std::string();
  // Examples: 0 gives "", 1 gives ", with its remote", 3 gives ", with its 3 remotes".
  return n == 1 ? ", with its remote" : ", with its " + std::to_string(n) + " remotes";
}

// Reads the device tree. Names must be unique in the whole tree; the set mirrors the tree
// so that a large file costs one lookup per node instead of a walk of the tree.
class TreeReader {
 public:
  // Names already in the tree are collected first, so a load into a tree that is not empty also
  // refuses the names it holds.
  TreeReader(Cluster* root, Problems& problems) : root_(root), problems_(problems) { collect(*root); }

  void read_list(const wxXmlNode* list) {
    for (const wxXmlNode* n = list->GetChildren(); n; n = n->GetNext()) {
      // A Remote directly in RemoteList goes to the root; text and comments between elements are
      // skipped without a problem.
      if (is_element(n, "Cluster"))
        read_cluster(n);
      else if (is_element(n, "Remote"))
        read_remote(n, root_);
      else if (n->GetType() == wxXML_ELEMENT_NODE)
        problems_.add(n, "unknown element " + narrow(n->GetName()) + " in RemoteList ignored");
    }
  }

 private:
  void collect(const Cluster& c) {
    for (const auto& child : c.children) {
      names_.insert(child->name);
      if (!child->isRemote()) collect(static_cast<const Cluster&>(*child));
    }
  }

  void read_cluster(const wxXmlNode* node) {
    if (is_template_cluster(node)) return;
    wxString wide;
    const std::string name = node->GetAttribute("name", &wide) ? narrow(wide) : std::string();
    const std::string rest = with_remotes(count_remotes(node));
    // A cluster named like the root counts as nameless; its remotes are skipped with it, and the
    // message says how many.
    if (name.empty() || name == root_->name) {
      problems_.add(node, "Cluster without a name skipped" + rest);
      return;
    }
    // One set holds remote and cluster names alike, so a cluster may not take a remote's name and
    // the other way round.
    if (names_.count(name)) {
      problems_.add(node, "Cluster " + quoted(name) + " skipped: the name is already used" + rest);
      return;
    }
    // The cluster joins the tree before its members are read, so it stays even when every member
    // is skipped.
    auto cluster = std::make_shared<Cluster>(name, root_);
    root_->children.push_back(cluster);
    names_.insert(name);
    // Only Remotes are read inside a cluster, so the tree never gets deeper than root, cluster,
    // remote.
    for (const wxXmlNode* n = node->GetChildren(); n; n = n->GetNext()) {
      if (is_element(n, "Remote"))
        read_remote(n, cluster.get());
      else if (is_element(n, "Cluster"))
        problems_.add(n, "Cluster inside cluster " + quoted(name) + " skipped: clusters belong in RemoteList");
      else if (n->GetType() == wxXML_ELEMENT_NODE)
        problems_.add(n, "unknown element " + narrow(n->GetName()) + " in cluster " + quoted(name) + " ignored");
    }
  }

  void read_remote(const wxXmlNode* node, Cluster* parent) {
    if (is_template_remote(node)) return;
    const std::string name = narrow(node->GetAttribute("name", wxEmptyString));
    if (name.empty()) {
      problems_.add(node, "Remote without a name skipped");
      return;
    }
    if (names_.count(name)) {
      problems_.add(node, "Remote " + quoted(name) + " skipped: the name is already used");
      return;
    }
    const std::string serv = narrow(node->GetAttribute("serv", wxEmptyString));
    const std::string model = narrow(node->GetAttribute("model", wxEmptyString));
    wxString given;
    // A missing powerby means Master without a problem; one given but empty or unknown is reported
    // and read as Master.
    std::string powerby = node->GetAttribute("powerby", &given) ? narrow(given) : std::string("Master");
    if (powerby != "Master" && powerby != "LS1" && powerby != "LS2") {
      problems_.add(node, "Remote " + quoted(name) + ": powerby " + quoted(powerby) +
                              " is not Master, LS1 or LS2; read as Master");
      powerby = "Master";
    }
    // serv and model are taken as written; nothing here checks them.
    parent->children.push_back(std::make_shared<Remote>(name, serv, model, powerby, parent));
    names_.insert(name);
  }

  Cluster* root_;
  Problems& problems_;
  std::unordered_set<std::string> names_;
};

// The accepted-event flags a file asks for; the process-wide set is changed by the caller.
struct EventFlags {
  // Bit code is set for every event element the file holds, whatever its value; e.g. code 3 is bit
  // 0x8.
  uint16_t& named;
  uint16_t& bits;
  void set(int code, bool on) {
    const auto bit = static_cast<uint16_t>(1u << code);
    named = static_cast<uint16_t>(named | bit);
    // bits ends with the last value given for the event.
    bits = static_cast<uint16_t>(on ? bits | bit : bits & ~bit);
  }
};

// One setting element. False when the element is not a setting; why says so when it is one
// whose text was not taken.
bool apply_setting(NOXConfig* cfg, EventFlags& events, const wxString& name, const wxString& text,
                   std::string& why) {
  for (const auto& e : kEventElements) {
    if (name == e.name) {
      // The default true means text parse_bool cannot read, such as "yes", turns the event on.
      events.set(e.code, NOXCfgHelper::parse_bool(text, true));
      return true;
    }
  }
  const settings::Row* row = settings::by_element(name);
  // Neither an event nor a row of the settings table: the caller reports it as unknown.
  if (!row) return false;
  settings::read_file_text(*row, *cfg, text, why);
  return true;
}

// <EventDelay event="BatteryLow">0</EventDelay>: one event's own delay.
void read_event_delay(NOXConfig& cfg, const wxXmlNode* n, const std::string& text, Problems& problems,
                      std::unordered_set<std::string>& seen) {
  const std::string key = narrow(n->GetAttribute(event_delays::kAttribute, wxEmptyString));
  // A negative code marks a key the delay table does not know, an empty key included.
  const int code = event_delays::event_code(key);
  const std::string what = std::string(event_delays::kElement) + " " + quoted(key);
  if (code < 0) {
    problems.add(n, std::string(event_delays::kElement) + " for " + (key.empty() ? "no event" : "unknown event " + quoted(key)) +
                        " ignored");
    return;
  }
  uint32_t seconds = 0;
  // An unreadable value leaves the current delay in place, and the message names that delay.
  if (!event_delays::read_value(text, seconds)) {
    problems.add(n, what + " " + quoted(text) + " is not a number of seconds or " + event_delays::kFollowText +
                        "; kept " + event_delays::value_text(cfg.event_delay(code)));
    return;
  }
  cfg.set_event_delay(code, seconds);
  // Delay keys share the seen set with setting names, prefixed with the element name and a colon
  // so they cannot meet an event flag element's name; the value was applied just above, so a
  // repeat overrides the earlier one.
  if (!seen.insert(std::string(event_delays::kElement) + ":" + key).second)
    problems.add(n, what + " given again; the later one is used");
}

// Appends children in order without walking the list for every one.
class Appender {
 public:
  explicit Appender(wxXmlNode* parent) : parent_(parent) {}

  wxXmlNode* element(const char* name) {
    auto* node = new wxXmlNode(wxXML_ELEMENT_NODE, name);
    // last_ tracks the previous child so each insert lands right after it without a walk of the
    // children.
    parent_->InsertChildAfter(node, last_);
    last_ = node;
    return node;
  }

  void text(const char* name, const wxString& value) {
    element(name)->AddChild(new wxXmlNode(wxXML_TEXT_NODE, wxEmptyString, value));
  }

  // "1" and "0" are exactly what parse_bool reads back.
  void flag(const char* name, bool on) { text(name, on ? "1" : "0"); }

 private:
  wxXmlNode* parent_;
  wxXmlNode* last_ = nullptr;
};

// Collects what the XML writer produces. A memory stream of the library grows by exactly
// each small write, which costs a copy of everything so far whenever realloc has to move.
class StringSink : public wxOutputStream {
 public:
  std::string bytes;

 protected:
  size_t OnSysWrite(const void* buffer, size_t size) override {
    bytes.append(static_cast<const char*>(buffer), size);
    // Every write is taken whole, so the XML writer never sees a short write.
    return size;
  }
};

void add_remote(Appender& list, const std::string& name, const std::string& serv, const std::string& model,
                const std::string& powerby) {
  wxXmlNode* node = list.element("Remote");
  node->AddAttribute("name", widen(name));
  node->AddAttribute("serv", widen(serv));
  node->AddAttribute("model", widen(model));
  node->AddAttribute("powerby", widen(powerby));
}

void add_tree(wxXmlNode* list_node, const Cluster& root) {
  Appender list(list_node);
  // An empty tree is written as one nameless Remote and one nameless Cluster holding one, which
  // is_template_remote and is_template_cluster pass over on the next load.
  if (root.children.empty()) {
    // A template for whoever edits the file by hand; the empty names keep it from loading.
    add_remote(list, "", Remote::kDefaultServ, "", "Master");
    wxXmlNode* cluster = list.element("Cluster");
    cluster->AddAttribute("name", "");
    Appender members(cluster);
    add_remote(members, "", Remote::kDefaultServ, "", "Master");
    return;
  }
  for (const auto& child : root.children) {
    if (child->isRemote()) {
      const auto& r = static_cast<const Remote&>(*child);
      add_remote(list, r.name, r.getServ(), r.getModel(), r.getPowerBy());
      continue;
    }
    const auto& c = static_cast<const Cluster&>(*child);
    wxXmlNode* cluster = list.element("Cluster");
    cluster->AddAttribute("name", widen(c.name));
    Appender members(cluster);
    for (const auto& member : c.children) {
      if (!member->isRemote()) continue;  // the file has no clusters inside clusters
      const auto& r = static_cast<const Remote&>(*member);
      add_remote(members, r.name, r.getServ(), r.getModel(), r.getPowerBy());
    }
  }
}

}  // namespace

// Only the start of the text counts, digits as written and words in any case: "0", "01" and
// "FALSE" are false, "1", "10" and "True" are true, "yes" and "" give def.
bool NOXCfgHelper::parse_bool(const wxString& text, bool def) {
  const wxString lower = text.Lower();
  if (text.StartsWith("0") || lower.StartsWith("false")) return false;
  if (text.StartsWith("1") || lower.StartsWith("true")) return true;
  return def;
}

std::string CfgLoadReport::failure(const std::string& name) const {
  // Example: "Noxguard.conf:12: reason", or without ":12" when line is 0.
  return name + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + reason;
}

bool NOXCfgHelper::load(NOXConfig* cfg, Cluster* root, const wxString& dir) {
  CfgLoadReport report;
  // The event flags reach the process-wide set only after a successful load.
  if (!load(cfg, root, dir, report)) return false;
  apply_events(report);
  return true;
}

void NOXCfgHelper::apply_events(const CfgLoadReport& report) {
  // Only events the file named change; the rest keep their current state.
  for (int code = 0; code < kEventCount; ++code)
    if ((report.events_named >> code) & 1u) shared_accepted_events()->set(code, (report.events_accepted >> code) & 1u);
}

bool NOXCfgHelper::load(NOXConfig* cfg, Cluster* root, const wxString& dir, CfgLoadReport& report) {
  const std::string path = file_path(dir, kFileName);
  // A directory name that does not convert is reported as Unreadable rather than Missing, which
  // plan_reload treats as a stop at start rather than a reason to write defaults.
  if (path.empty()) {
    report = CfgLoadReport();
    report.outcome = CfgLoadReport::Outcome::Unreadable;
    report.reason = "the directory's name is not valid UTF-8";
    return false;
  }
  return load_file(cfg, root, path, report);
}

bool NOXCfgHelper::load_file(NOXConfig* cfg, Cluster* root, const std::string& path, CfgLoadReport& report) {
  using Outcome = CfgLoadReport::Outcome;
  // The report is reset first, so nothing from an earlier load remains in it.
  report = CfgLoadReport();
  if (!cfg || !root) {
    report.outcome = Outcome::Unreadable;
    report.reason = "nothing to load into";
    return false;
  }
  wxLogNull quiet;  // the XML library reports parse errors through the log

  std::string bytes;
  report.outcome = read_small_file(path, kMaxFileBytes, bytes, report.reason);
  // read_small_file gives no reason for a missing file; this one is what failure() prints.
  if (report.outcome == Outcome::Missing) report.reason = "not found";
  if (report.outcome != Outcome::Loaded) return false;
  XmlFault fault;
  // The bytes are checked against XmlLimits before the parser sees them; a fault's line and reason
  // are passed on.
  if (check_xml(bytes.data(), bytes.size(), XmlLimits(), &fault) != XmlCheck::Fits) {
    report.outcome = Outcome::Refused;
    report.line = fault.line;
    report.reason = fault.reason;
    return false;
  }
  wxMemoryInputStream in(bytes.data(), bytes.size());
  wxXmlDocument doc;
  const wxXmlNode* top = doc.Load(in, "UTF-8") ? doc.GetRoot() : nullptr;
  if (!top) {
    report.outcome = Outcome::Refused;
    report.reason = "not readable as XML";
    return false;
  }
  if (top->GetName() != "NOX") {
    report.outcome = Outcome::Refused;
    report.line = top->GetLineNumber();
    report.reason = "the document element is " + narrow(top->GetName()) + ", not NOX";
    return false;
  }

  // From here the load always succeeds: cfg and root are changed as elements are read, and what
  // cannot be used is only recorded.
  Problems problems(report.problems);
  TreeReader tree(root, problems);
  EventFlags events{report.events_named, report.events_accepted};
  std::unordered_set<std::string> seen;
  for (const wxXmlNode* n = top->GetChildren(); n; n = n->GetNext()) {
    if (n->GetType() != wxXML_ELEMENT_NODE) continue;
    const std::string name = narrow(n->GetName());
    if (name == "RemoteList") {
      tree.read_list(n);
      continue;
    }
    const wxString text = n->GetNodeContent();
    if (name == event_delays::kElement) {
      read_event_delay(*cfg, n, narrow(text), problems, seen);
      continue;
    }
    std::string why;
    // Event flags and table settings both land here; an element neither knows is reported and not
    // recorded in setting_lines.
    if (!apply_setting(cfg, events, n->GetName(), text, why)) {
      problems.add(n, "unknown element " + name + " ignored");
      continue;
    }
    // The last occurrence's line is kept, which is the one whose value holds.
    report.setting_lines[name] = n->GetLineNumber();
    if (!why.empty()) problems.add(n, name + " " + quoted(narrow(text)) + " " + why);
    // The value was applied just above, so the later one wins.
    if (!seen.insert(name).second) problems.add(n, name + " given again; the later one is used");
  }
  return true;
}

bool NOXCfgHelper::document_text(const NOXConfig* cfg, const Cluster* root, std::string& bytes,
                                 std::string* error) {
  std::string ignored;
  std::string& why = error ? *error : ignored;
  // Null input fails without setting an error text.
  if (!cfg || !root) return false;
  auto* top = new wxXmlNode(wxXML_ELEMENT_NODE, "NOX");
  top->AddAttribute("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
  top->AddAttribute("xsi:noNamespaceSchemaLocation", "Noxguard.xsd");
  wxXmlDocument doc;
  doc.SetRoot(top);
  doc.SetVersion("1.0");
  doc.SetFileEncoding("UTF-8");

  Appender out(top);
  add_tree(out.element("RemoteList"), *root);
  // Every event flag is written, accepted or not.
  for (const auto& e : kEventElements) out.flag(e.name, cfg->is_event_accepted(e.code));
  for (const auto& row : settings::rows()) {
    const wxString text = settings::file_text(row, *cfg);
    // A row the table marks as omitted for this text is left out of the file.
    if (settings::omitted_at_default(row, text)) continue;
    out.text(row.element, text);
  }
  // A later addition too: only the events whose delay is not the default.
  for (const auto& e : kEventElements) {
    const uint32_t seconds = cfg->event_delay(e.code);
    if (seconds == NOXConfig::default_event_delay(e.code)) continue;
    wxXmlNode* node = out.element(event_delays::kElement);
    node->AddAttribute(event_delays::kAttribute, e.name);
    node->AddChild(new wxXmlNode(wxXML_TEXT_NODE, wxEmptyString, widen(event_delays::value_text(seconds))));
  }

  // Without indentation: the file is as small as it can be, and never larger than the
  // loader accepts (checked below before anything is replaced).
  StringSink out_bytes;
  if (!doc.Save(out_bytes, wxXML_NO_INDENTATION)) {
    why = "the document could not be written";
    return false;
  }
  bytes = std::move(out_bytes.bytes);
  // This keeps every saved file within what load_file reads back.
  if (bytes.size() > kMaxFileBytes) {
    why = "it would hold " + std::to_string(bytes.size()) + " bytes, more than the " +
          std::to_string(kMaxFileBytes) + " a load accepts";
    return false;
  }
  return true;
}

bool NOXCfgHelper::save(const NOXConfig* cfg, const Cluster* root, const wxString& dir, std::string* error) {
  std::string ignored;
  std::string& why = error ? *error : ignored;
  if (!cfg || !root) return false;
  const std::string name = file_path(dir, kFileName);
  if (name.empty()) {
    why = "the folder name cannot be converted";
    return false;
  }
  // A link is written through to its target and stays a link.
  const std::string path = link_target(name);
  if (path.empty()) {
    why = std::string("it is a link that leads nowhere: ") + std::strerror(errno);
    return false;
  }

  std::string bytes;
  if (!document_text(cfg, root, bytes, &why)) return false;
  if (!replace_file(path, bytes, kFileMode)) {
    // errno is 0 when replace_file failed without a system error.
    why = errno ? std::strerror(errno) : "write failed";
    return false;
  }
  return true;
}

bool NOXCfgHelper::preserve_rejected(const wxString& dir) { return copy_aside(dir, kRejectedName); }

bool NOXCfgHelper::keep_backup(const wxString& dir) { return copy_aside(dir, kBackupName); }

bool NOXCfgHelper::copy_aside(const wxString& dir, const char* name) {
  const std::string from = file_path(dir, kFileName);
  const std::string to = file_path(dir, name);
  struct stat st {};
  // A directory name that does not convert copies nothing.
  if (from.empty()) return false;
  // Only a regular file is copied; a missing one makes the call false with nothing written.
  const int src = open_regular(from, st);
  if (src < 0) return false;
  // The copy is itself a replace_file, so the side file is never half written and always gets
  // kFileMode.
  const bool copied = replace_file(to, kFileMode, [src](int dst) {
    char buf[64 * 1024];
    for (;;) {
      const ssize_t n = read(src, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) return true;
      if (!write_all(dst, buf, static_cast<std::size_t>(n))) return false;
    }
  });
  // The source is closed only after the copy, whatever its outcome.
  close(src);
  return copied;
}
