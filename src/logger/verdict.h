// Why the device tree asks for a shutdown, in words for the event log: which stand-alone
// remote or which cluster, and the events behind it.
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
};

// The caller holds tree_mutex.
Verdict read_verdict(const Cluster& root);

// Names in `before` that are not in `now`: the remotes whose events were restored.
std::vector<std::string> no_longer_shutting(const Verdict& before, const Verdict& now);

// "Shutdown sequence started by remote UPS1 (BatteryLow); action Shutdown, delay 30s"
std::string sequence_started_line(const Verdict& trigger, const std::string& action, unsigned delay);
// "Shutdown sequence cancelled: UPS1 restored"; when no remote of the trigger is named
// (the verdict is unknown), "... cancelled: the device tree no longer asks for a shutdown".
std::string sequence_cancelled_line(const Verdict& trigger, const Verdict& now);

// "Script /x ended with status 0 after 3s" / "Script /x was killed by signal 9 after 3s"; the
// status as the framework reports it (a negative number is the signal that ended it).
std::string script_ended_line(const std::string& path, int status, long seconds);
