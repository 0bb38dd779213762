// `noxguard --check`: reads a configuration file with the agent's own loader, starting
// nothing, and says what is wrong with it and what the agent would run with.
#pragma once

#include <ostream>
#include <string>

struct CfgCheckResult {
  enum Status { Sound = 0, Problems = 1, CannotRead = 2 };
};

// Full: one line per problem, "FILE:LINE: reason", then the device tree and the settings
// the file gives. Journal: for the service manager's reload, whose output the journal keeps
// at every reload: the problems (at most kJournalProblemLines of them) at error priority,
// then one summary line, each line with its syslog priority prefix ("<3>", "<6>").
enum class CheckOutput { Full, Journal };
constexpr int kJournalProblemLines = 5;

// alias is what the agent uses when the file names none (the host's name). Returns a
// CfgCheckResult::Status, which is the exit status of the command.
int check_config_file(const std::string& path, const std::string& alias, std::ostream& out,
                      CheckOutput style = CheckOutput::Full);
