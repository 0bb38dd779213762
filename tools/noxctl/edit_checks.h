// What noxctl can tell before it sends a change: the agent answers a refused change with
// "0" alone, so the reasons it would refuse for are checked here, against the agent's own
// status document and the settings table the agent itself judges values by. Each check
// returns the reason, or an empty text when the agent may well accept.
#pragma once

#include <string>

#include "ipc/status_document.h"

namespace noxctl {

// A name the tree can hold: not empty, no control character.
std::string name_problem(const std::string& name, const char* what);
bool has_cluster(const status::Document& doc, const std::string& name);
bool has_remote(const status::Document& doc, const std::string& name);

std::string add_remote_problem(const status::Document& doc, const std::string& cluster, const std::string& name,
                               const std::string& power_by);
std::string add_cluster_problem(const status::Document& doc, const std::string& cluster, const std::string& name);
std::string move_problem(const status::Document& doc, const std::string& node, const std::string& target);
std::string remove_problem(const status::Document& doc, const std::string& cluster, const std::string& name);
std::string rename_problem(const status::Document& doc, const std::string& cluster, const std::string& new_name);
std::string remote_change_problem(const status::Document& doc, const std::string& remote, bool power,
                                  const std::string& value);

// A setting's value as sent ("set.cfg.NAME)VALUE"), judged by the agent's own rule.
std::string setting_problem(const std::string& name, const std::string& value);

}  // namespace noxctl
