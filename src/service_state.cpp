/*
 * Builds the state the status line shows: the stage text from the shutdown sequence, and the
 * connected and total remote counts from the tree.
 */
#include "service_state.h"

#include "model/tree.h"
#include "shutdown/shutdown_sequence.h"

namespace {

// Walks the tree depth first. Each remote adds one to total, and one to connected when it is
// Connected; any other child is taken as a cluster and descended into.
void count_remotes(const Cluster& cluster, int& connected, int& total) {
  for (const auto& child : cluster.children) {
    if (child->isRemote()) {
      ++total;
      if (static_cast<const Remote&>(*child).getConnStatus() == Connected) ++connected;
    } else {
      count_remotes(static_cast<const Cluster&>(*child), connected, total);
    }
  }
}

}  // namespace

std::string sequence_stage(const ShutdownSequence* sequence) {
  if (!sequence || !sequence->in_sequence()) return "watching";
  if (sequence->delay_running()) return "shutdown delay";
  if (sequence->script_period()) return "script running, " + std::to_string(sequence->script_left()) + "s left";
  return "protective action";
}

service::State read_service_state(const Cluster* root, const ShutdownSequence* sequence) {
  service::State state;
  state.stage = sequence_stage(sequence);
  if (root) {
    wxMutexLocker tree(tree_mutex);
    count_remotes(*root, state.connected, state.total);
  }
  return state;
}
