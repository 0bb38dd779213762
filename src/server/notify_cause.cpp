/*
 * Turns device-tree state into the card, cluster and event-name fields of a NotifyEvent.
 */
#include "server/notify_cause.h"

#include "model/events.h"

std::string event_code_name(int code) {
  // In code order; no blanks, so a hook can split the list at commas and use the names as words.
  static const char* const kNames[kEventCount] = {"AcFail", "BatteryLow", "Overload", "OverTp", "WSS",
                                                  "SSS",    "EMPTp",      "EMPHum",   "EMPCt1", "EMPCt2",
                                                  "Capacity", "RemainTime", "LS1",    "LS2"};
  // A code outside the table yields an empty string instead of reading past kNames.
  return code >= 0 && code < kEventCount ? kNames[code] : std::string();
}

std::string event_names_with(const Remote& remote, int status) {
  std::string names;
  for (int i = 0; i < kEventCount; ++i) {
    // Exact match on status, codes in ascending order, so the list follows the kNames order.
    if (remote.getEventStatus(i) != status) continue;
    if (!names.empty()) names += ",";
    names += event_code_name(i);
  }
  return names;
}

NotifyEvent card_event(const char* event, const Remote& remote, const std::string& events) {
  NotifyEvent e;
  e.event = event;
  e.remote = remote.name;
  // The root has no parent; its direct members stand alone.
  if (remote.parent && remote.parent->parent) e.cluster = remote.parent->name;
  e.events = events;
  return e;
}

void describe_shutting(const Cluster& root, NotifyEvent& event) {
  // Only the root's direct children are walked, in order; the first Shutting one decides, and a
  // stand-alone card clears any cluster already set in event.
  for (const auto& child : root.children) {
    if (child->getShutStatus() != Shutting) continue;
    if (child->isRemote()) {
      const auto& r = static_cast<const Remote&>(*child);
      event.remote = r.name;
      event.cluster.clear();
      event.events = event_names_with(r, Shutting);
      return;
    }
    const auto& c = static_cast<const Cluster&>(*child);
    // A Shutting cluster without a Shutting card member yields nothing and the walk goes on to the
    // next child; nested clusters are not entered.
    for (const auto& member : c.children) {
      if (!member->isRemote() || member->getShutStatus() != Shutting) continue;
      event.remote = member->name;
      event.cluster = c.name;
      event.events = event_names_with(static_cast<const Remote&>(*member), Shutting);
      return;
    }
  }
}
