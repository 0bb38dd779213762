// Why the device tree asks for a shutdown, in words for the event log: which stand-alone
// remote or which cluster, and the events behind it; and, once it no longer asks, why not.
#pragma once

#include <string>
#include <vector>

class Cluster;

struct Verdict {
  // "remote UPS1 (BatteryLow)" or "cluster Rack (UPS1: AcFail; UPS2: AcFail)", several
  // joined with ", "; empty when nothing asks for a shutdown.
  std::string reason;
  // Every remote that asks for a shutdown now, in tree order.
  std::vector<std::string> shutting;
  // One accepted Shutting event of a card that counts for the decision: a stand-alone card,
  // or a member of a cluster that is Shutting.
  struct Asking {
    std::string remote;
    std::string cluster;  // empty for a stand-alone card
    int event = -1;
  };
  // Every such event, cards in tree order, events in code order.
  std::vector<Asking> asking;
  // Filled only when read against an earlier verdict while the tree no longer asks for a
  // shutdown: what became of the cards that asked then ("UPS1 restored",
  // "UPS2 removed from the device tree", "UPS3 reports Normal", ...).
  std::string released;
};

// The caller holds tree_mutex. `since`, when given, is an earlier verdict to explain the
// end of (see Verdict::released).
Verdict read_verdict(const Cluster& root, const Verdict* since = nullptr);

// "Shutdown sequence started by remote UPS1 (BatteryLow); action Shutdown, delay 30s"
std::string sequence_started_line(const Verdict& trigger, const std::string& action, unsigned delay);
// "Shutdown sequence cancelled: UPS1 restored", with what `now` says became of the cards
// that asked; "... cancelled: the device tree no longer asks for a shutdown" when it says
// nothing (the verdict is unknown).
std::string sequence_cancelled_line(const Verdict& now);

// "Script /x ended with status 0 after 3s" / "Script /x was killed by signal 9 after 3s"; the
// status as the framework reports it (a negative number is the signal that ended it).
std::string script_ended_line(const std::string& path, int status, long seconds);
