// A cheap upper bound of the size of the configuration file the agent would write, so that
// an edit which would make the file too large to load back is refused before it is made.
// The bound counts each entry's fixed markup exactly, every byte of a text at its longest
// escaped form, and a fixed allowance for the settings; the file written is never larger
// (a test holds the writer to it), and for names without markup characters it is close.
#pragma once

#include <cstddef>
#include <string>

class Cluster;
class NOXConfig;

std::size_t remote_entry_bound(const std::string& name, const std::string& serv, const std::string& model,
                               const std::string& powerby);
std::size_t cluster_entry_bound(const std::string& name);
// The whole file: settings and every node of the tree.
std::size_t config_file_bound(const NOXConfig& cfg, const Cluster& root);
