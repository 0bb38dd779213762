// What the agent does with the outcome of reading its configuration file, at start and on
// SIGHUP. At start an unusable document is kept aside and replaced by the defaults, while
// a path that exists but cannot be read stops the start; on SIGHUP nothing that cannot be
// loaded ever replaces what runs.
#pragma once

#include <string>
#include <vector>

#include "helper/cfg_helper.h"

class NOXConfig;
class Cluster;

struct ReloadPlan {
  enum class Level { None, Message, Warning, Error };

  bool use_loaded = false;      // the loaded settings and tree replace the running ones
  bool use_defaults = false;    // the defaults and an empty tree replace them
  bool keep_rejected = false;   // the file is first kept aside as Noxguard.conf.bad
  bool write_defaults = false;  // the defaults are written to the file
  bool stop_start = false;      // the agent does not start
  Level level = Level::None;    // of `line`
  std::string line;             // said once the load is over; empty for none
};

ReloadPlan plan_reload(bool at_start, const CfgLoadReport& report);

// One warning line per entry or value the load left out: "Noxguard.conf:7: Remote ...".
std::vector<std::string> problem_lines(const CfgLoadReport& report);

// The line a good reload ends with, e.g.
// "Noxguard.conf reloaded: 3 remotes, 1 cluster, Action Shutdown, ShutDelay 30s", followed
// by "; " and `running` when a sequence runs on (see sequence_goes_on_text).
std::string reload_summary(const NOXConfig& cfg, const Cluster& root, const std::string& running = std::string());
