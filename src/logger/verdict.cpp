#include "logger/verdict.h"

#include <algorithm>

#include "helper/msg_helper.h"
#include "model/tree.h"

namespace {

// Events of a remote that ask for a shutdown: Shutting and accepted.
std::string shutting_events(const Remote& remote) {
  std::string out;
  for (int code = 0; code < kEventCount; ++code) {
    if (remote.getEventStatus(code) != Shutting || !accepted_events->test(code)) continue;
    if (!out.empty()) out += ", ";
    out += NOXMsgHelper::event_names[static_cast<std::size_t>(code)];
  }
  return out;
}

void collect(const Cluster& cluster, std::vector<const Remote*>& out) {
  for (const auto& child : cluster.children) {
    if (child->isRemote()) {
      const auto& r = static_cast<const Remote&>(*child);
      if (r.getShutStatus() == Shutting) out.push_back(&r);
    } else {
      collect(static_cast<const Cluster&>(*child), out);
    }
  }
}

}  // namespace

Verdict read_verdict(const Cluster& root) {
  Verdict v;
  std::vector<const Remote*> all;
  collect(root, all);
  for (const Remote* r : all) v.shutting.push_back(r->name);
  for (const auto& child : root.children) {
    if (child->getShutStatus() != Shutting) continue;
    std::string part;
    if (child->isRemote()) {
      const auto& r = static_cast<const Remote&>(*child);
      part = "remote " + r.name + " (" + shutting_events(r) + ")";
    } else {
      std::vector<const Remote*> members;
      collect(static_cast<const Cluster&>(*child), members);
      part = "cluster " + child->name + " (";
      for (std::size_t i = 0; i < members.size(); ++i)
        part += (i ? "; " : "") + members[i]->name + ": " + shutting_events(*members[i]);
      part += ")";
    }
    if (!v.reason.empty()) v.reason += ", ";
    v.reason += part;
  }
  return v;
}

std::vector<std::string> no_longer_shutting(const Verdict& before, const Verdict& now) {
  std::vector<std::string> out;
  for (const auto& name : before.shutting)
    if (std::find(now.shutting.begin(), now.shutting.end(), name) == now.shutting.end()) out.push_back(name);
  return out;
}

std::string sequence_started_line(const Verdict& trigger, const std::string& action, unsigned delay) {
  std::string line = "Shutdown sequence started";
  if (!trigger.reason.empty()) line += " by " + trigger.reason;
  return line + "; action " + action + ", delay " + std::to_string(delay) + "s";
}

std::string sequence_cancelled_line(const Verdict& trigger, const Verdict& now) {
  const std::vector<std::string> restored = no_longer_shutting(trigger, now);
  if (restored.empty()) return "Shutdown sequence cancelled: the device tree no longer asks for a shutdown";
  std::string names;
  for (const auto& n : restored) names += (names.empty() ? "" : ", ") + n;
  return "Shutdown sequence cancelled: " + names + " restored";
}

std::string script_ended_line(const std::string& path, int status, long seconds) {
  const std::string after = " after " + std::to_string(seconds < 0 ? 0 : seconds) + "s";
  if (status < 0) return "Script " + path + " was killed by signal " + std::to_string(-status) + after;
  return "Script " + path + " ended with status " + std::to_string(status) + after;
}
