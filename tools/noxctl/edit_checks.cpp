/*
 * Judges a requested tree or setting change against the agent's status document before noxctl
 * sends it, and returns the reason in words, or an empty string when nothing is known against it.
 * The tree checks share small helpers. These scan the document's remote and cluster lists and
 * judge a new name's form, whether the name is already held by a remote, a cluster or the root,
 * and the power source. Most checks test the named parent cluster first, so a missing cluster is
 * the reason given before any name problem. setting_problem instead tries the value on a scratch
 * configuration through the settings table.
 */
#include "edit_checks.h"

#include "helper/noxconfig.h"
#include "helper/settings_table.h"
#include "model/tree.h"

namespace noxctl {

namespace {

// Linear scan that returns the first remote with that name, or null when there is none. The
// pointer is valid only while doc lives.
const status::RemoteState* find_remote(const status::Document& doc, const std::string& name) {
  for (const auto& r : doc.remotes)
    if (r.name == name) return &r;
  return nullptr;
}

// An empty result means is_power_by accepts the text. main turns an empty argument into Master
// before this is asked.
std::string power_by_problem(const std::string& power_by) {
  return is_power_by(power_by) ? std::string() : "the power source \"" + power_by + "\" is not Master, LS1 or LS2";
}

// Remotes are checked before clusters, so a name held by both is reported as a remote's. The
// root's name is refused as well.
std::string taken_problem(const status::Document& doc, const std::string& name) {
  if (has_remote(doc, name)) return "the name " + name + " is taken by a remote";
  if (has_cluster(doc, name)) return "the name " + name + " is taken by a cluster";
  if (name == doc.root_name) return "the name " + name + " is the name of the root";
  return std::string();
}

std::string unknown_cluster(const std::string& name) { return "there is no cluster " + name; }

}  // namespace

// what goes into the message: name_problem("", "remote") gives "the remote name is empty".
std::string name_problem(const std::string& name, const char* what) {
  if (name.empty()) return std::string("the ") + what + " name is empty";
  if (!is_storable_name(name)) return std::string("the ") + what + " name holds a control character";
  return std::string();
}

bool has_cluster(const status::Document& doc, const std::string& name) {
  for (const auto& c : doc.clusters)
    if (c.name == name) return true;
  return false;
}

bool has_remote(const status::Document& doc, const std::string& name) { return find_remote(doc, name) != nullptr; }

std::string add_remote_problem(const status::Document& doc, const std::string& cluster, const std::string& name,
                               const std::string& power_by) {
  // The first failure wins, in this order: the parent cluster must exist, then the name's form,
  // then whether the name is taken, then the power source.
  if (!cluster.empty() && !has_cluster(doc, cluster)) return unknown_cluster(cluster);
  std::string why = name_problem(name, "remote");
  if (why.empty()) why = taken_problem(doc, name);
  if (why.empty()) why = power_by_problem(power_by);
  return why;
}

std::string add_cluster_problem(const status::Document& doc, const std::string& cluster, const std::string& name) {
  // Any named parent is refused: an unknown one as unknown, an existing one because clusters are
  // made only at the top level.
  if (!cluster.empty()) {
    if (!has_cluster(doc, cluster)) return unknown_cluster(cluster);
    return "clusters cannot be nested: a cluster is made at the top level only";
  }
  std::string why = name_problem(name, "cluster");
  if (why.empty()) why = taken_problem(doc, name);
  return why;
}

std::string move_problem(const status::Document& doc, const std::string& node, const std::string& target) {
  // A cluster may move only to the root, meaning an empty target. A remote may move into any
  // existing cluster or to the root.
  if (!target.empty() && !has_cluster(doc, target)) return unknown_cluster(target);
  if (has_cluster(doc, node)) {
    if (!target.empty()) return "clusters cannot be nested: " + node + " is a cluster and can only move to the root";
    return std::string();
  }
  if (!has_remote(doc, node)) return "there is no remote or cluster " + node;
  return std::string();
}

std::string remove_problem(const status::Document& doc, const std::string& cluster, const std::string& name) {
  if (!cluster.empty() && !has_cluster(doc, cluster)) return unknown_cluster(cluster);
  // With a cluster given, the remote's own cluster field must name it. Without one, any remote or
  // cluster of that name will do.
  if (!cluster.empty()) {
    const status::RemoteState* r = find_remote(doc, name);
    if (!r || r->cluster != cluster) return "cluster " + cluster + " holds no remote " + name;
    return std::string();
  }
  if (!has_remote(doc, name) && !has_cluster(doc, name)) return "there is no remote or cluster " + name;
  return std::string();
}

std::string rename_problem(const status::Document& doc, const std::string& cluster, const std::string& new_name) {
  if (!cluster.empty() && !has_cluster(doc, cluster)) return unknown_cluster(cluster);
  // An empty cluster stands for the root, so renaming anything to its current name is accepted
  // before any other check.
  const std::string& current = cluster.empty() ? doc.root_name : cluster;
  if (new_name == current) return std::string();
  std::string why;
  if (cluster.empty()) {
    // The root may be given an empty name, so only control characters are checked for it. A
    // cluster's new name goes through name_problem, which also refuses empty.
    if (!new_name.empty() && !is_storable_text(new_name)) why = "the new name holds a control character";
  } else {
    why = name_problem(new_name, "cluster");
  }
  // An empty new name, possible only for the root, is never checked as taken.
  if (why.empty() && !new_name.empty()) why = taken_problem(doc, new_name);
  return why;
}

std::string remote_change_problem(const status::Document& doc, const std::string& remote, bool power,
                                  const std::string& value) {
  // power chooses which rule judges value: the power source rule, or the model text rule.
  if (!has_remote(doc, remote)) return "there is no remote " + remote;
  if (power) return power_by_problem(value);
  if (!is_storable_text(value)) return "the model text holds a control character";
  return std::string();
}

std::string setting_problem(const std::string& name, const std::string& value) {
  const settings::Row* row = settings::by_property(name);
  // A name the settings table does not know is not judged here and is left to the agent.
  if (!row) return std::string();
  // The value is tried on a throwaway configuration through the same table row, so nothing real
  // changes. An accepted value means no problem.
  NOXConfig scratch("");
  if (settings::set_from_channel(*row, scratch, value)) return std::string();
  // Only after the trial fails does the row's type choose which accepted range to quote back.
  switch (row->type) {
    case settings::Type::Seconds: return name + " takes whole seconds from 0 to 65536, not \"" + value + "\"";
    case settings::Type::Action: return "action takes 0 (warning), 1 (shutdown) or 2 (sleep), not \"" + value + "\"";
    case settings::Type::Port: return name + " takes a port from 1 to 65535, not \"" + value + "\"";
    case settings::Type::Flag: return name + " takes on or off (1 or 0), not \"" + value + "\"";
    default: return name + " cannot hold \"" + value + "\" (a control character, or too long)";
  }
}

}  // namespace noxctl
