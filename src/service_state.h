// What the service manager's status line shows of the running agent: the remotes connected
// out of all, and the stage of the shutdown sequence.
#pragma once

#include "service/service_link.h"

class Cluster;
class ShutdownSequence;

// Takes tree_mutex for the count: the caller must not hold it. Either pointer may be null.
service::State read_service_state(const Cluster* root, const ShutdownSequence* sequence);

// The stage alone, e.g. "shutdown delay" or "script running, 12s left".
std::string sequence_stage(const ShutdownSequence* sequence);
