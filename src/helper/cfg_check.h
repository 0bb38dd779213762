// `noxguard --check`: reads a configuration file with the agent's own loader, starting
// nothing, and says what is wrong with it and what the agent would run with.
#pragma once

#include <ostream>
#include <string>

struct CfgCheckResult {
  enum Status { Sound = 0, Problems = 1, CannotRead = 2 };
};

// Writes one line per problem, "FILE:LINE: reason", then the device tree and the settings
// the file gives. alias is what the agent uses when the file names none (the host's name).
// Returns a CfgCheckResult::Status, which is the exit status of the command.
int check_config_file(const std::string& path, const std::string& alias, std::ostream& out);
