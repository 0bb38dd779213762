/*
 * Describes in words why the device tree asks for a shutdown, and later why it stopped asking.
 * read_verdict walks the root's Shutting children. A stand-alone remote contributes its own
 * accepted Shutting events. A Shutting cluster contributes each of its Shutting members. Each
 * event found becomes an Asking entry. Given an earlier verdict and a root that is no longer
 * Shutting, released_text checks those entries against the tree now and sorts each card as
 * restored, removed, moved, unaccepted, disagreeing or other.
 */
#include "logger/verdict.h"

#include <algorithm>

#include "helper/msg_helper.h"
#include "model/tree.h"

namespace {

// Events of a remote that ask for a shutdown: Shutting and accepted, in its vote.
std::vector<int> shutting_codes(const Remote& remote) {
  std::vector<int> codes;
  const EvtList* events = remote.votingEvents();
  // A card with no events to vote with yields no codes; for example, a disconnected card without a
  // last word.
  if (!events) return codes;
  // A code counts only if it is Shutting in the card's vote (live events when connected, otherwise
  // its last word) and also set in accepted_events.
  for (int code = 0; code < kEventCount; ++code)
    if (events->getEventStatus(code) == Shutting && accepted_events->test(code)) codes.push_back(code);
  return codes;
}

std::string shutting_events(const Remote& remote) {
  std::string out;
  for (int code : shutting_codes(remote)) {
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

// The cluster a remote belongs to; empty for one directly below the root.
std::string cluster_of(const Remote& r) { return r.parent && r.parent->parent ? r.parent->name : std::string(); }

void add_asking(const Remote& r, Verdict& v) {
  for (int code : shutting_codes(r)) v.asking.push_back(Verdict::Asking{r.name, cluster_of(r), code});
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

void add_once(std::vector<std::string>& list, const std::string& item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// What became of the cards that asked for a shutdown in `since`, now that the tree no longer
// does. Only a card's own report is called a restoration.
std::string released_text(const Cluster& root, const Verdict& since) {
  std::vector<std::string> order;  // the remotes of `since`, once each, in its order
  for (const auto& a : since.asking) add_once(order, a.remote);
  std::vector<std::string> restored, removed, moved, unaccepted, disagree, other;
  for (const auto& name : order) {
    std::string cluster;
    std::vector<int> codes;
    // add_asking writes all of a card's codes with the same cluster, so taking any entry's cluster
    // gives the card's cluster.
    for (const auto& a : since.asking)
      if (a.remote == name) {
        cluster = a.cluster;
        codes.push_back(a.event);
      }
    const Remote* r = root.findRemote(name);
    if (!r) {
      removed.push_back(name);
      continue;
    }
    // A card now in another cluster, or moved between a cluster and the root, is reported as moved
    // rather than judged by its new vote.
    if (cluster_of(*r) != cluster) {
      moved.push_back(name);
      continue;
    }
    if (r->getShutStatus() == Shutting) {
      // Still asking: its cluster no longer agrees. Name the members that say otherwise.
      if (cluster.empty() || !r->parent) continue;
      for (const auto& child : r->parent->children) {
        if (!child->isRemote()) continue;
        const auto& m = static_cast<const Remote&>(*child);
        const int vote = m.getShutStatus();
        // Peers with no report, peers that agree, and peers that asked themselves are skipped, so
        // only dissenters are listed, as in "UPS3 reports Normal".
        if (vote == Shutting || vote == Unknown) continue;
        if (std::find(order.begin(), order.end(), m.name) != order.end()) continue;
        add_once(disagree, m.name + " reports " + NOXMsgHelper::status_names[static_cast<std::size_t>(vote)]);
      }
      continue;
    }
    const EvtList* events = r->votingEvents();
    bool reported_over = false, no_longer_accepted = false;
    for (int code : codes) {
      // A code that is no longer Shutting counts as a restoration only while the card is
      // connected. A card that is disconnected, or has no events, falls to "other" instead.
      if (!events || events->getRawStatus(code) != Shutting) {
        reported_over = reported_over || (events && r->getConnStatus() == Connected);
      } else if (!accepted_events->test(code)) {
        no_longer_accepted = true;
        add_once(unaccepted, NOXMsgHelper::event_names[static_cast<std::size_t>(code)]);
      }
    }
    // Restored takes precedence: a card with one reported end and one unaccepted code is named
    // once, as restored. A card with only unaccepted codes shows up through those code names
    // alone.
    if (reported_over)
      restored.push_back(name);
    else if (!no_longer_accepted)
      other.push_back(name);
  }
  std::vector<std::string> parts;
  if (!restored.empty()) parts.push_back(joined(restored) + " restored");
  if (!removed.empty()) parts.push_back(joined(removed) + " removed from the device tree");
  if (!moved.empty()) parts.push_back(joined(moved) + " moved in the device tree");
  if (!unaccepted.empty()) parts.push_back(joined(unaccepted) + " no longer accepted");
  for (const auto& d : disagree) parts.push_back(d);
  if (!other.empty()) parts.push_back(joined(other) + " no longer asking for a shutdown");
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}

}  // namespace

Verdict read_verdict(const Cluster& root, const Verdict* since) {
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
      add_asking(r, v);
    } else {
      std::vector<const Remote*> members;
      collect(static_cast<const Cluster&>(*child), members);
      part = "cluster " + child->name + " (";
      for (std::size_t i = 0; i < members.size(); ++i) {
        part += (i ? "; " : "") + members[i]->name + ": " + shutting_events(*members[i]);
        add_asking(*members[i], v);
      }
      part += ")";
    }
    if (!v.reason.empty()) v.reason += ", ";
    v.reason += part;
  }
  // The text is filled only once the whole root has stopped asking; while the root still asks, the
  // earlier verdict is not explained.
  if (since && root.getShutStatus() != Shutting) v.released = released_text(root, *since);
  return v;
}

std::string sequence_started_line(const Verdict& trigger, const std::string& action, unsigned delay) {
  std::string line = "Shutdown sequence started";
  if (!trigger.reason.empty()) line += " by " + trigger.reason;
  return line + "; action " + action + ", delay " + std::to_string(delay) + "s";
}

std::string sequence_cancelled_line(const Verdict& now) {
  if (now.released.empty()) return "Shutdown sequence cancelled: the device tree no longer asks for a shutdown";
  return "Shutdown sequence cancelled: " + now.released;
}

std::string script_ended_line(const std::string& path, int status, long seconds) {
  const std::string after = " after " + std::to_string(seconds < 0 ? 0 : seconds) + "s";
  // A negative status carries the signal number: -9 gives "killed by signal 9".
  if (status < 0) return "Script " + path + " was killed by signal " + std::to_string(-status) + after;
  return "Script " + path + " ended with status " + std::to_string(status) + after;
}
