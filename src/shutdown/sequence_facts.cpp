#include "shutdown/sequence_facts.h"

namespace {

// The running countdown: 2 and the delay's seconds left, 3 and the script period's, or
// `otherwise` and -1 when neither runs.
void countdown(const ShutdownSequence& sequence, int otherwise, int& stage, long long& seconds_left) {
  if (sequence.delay_running()) {
    stage = 2;
    const int64_t left = sequence.delay_left();
    seconds_left = left > 0 ? left : 0;
  } else if (sequence.script_period()) {
    stage = 3;
    seconds_left = sequence.script_left() > 0 ? sequence.script_left() : 0;
  } else {
    stage = otherwise;
    seconds_left = -1;
  }
}

}  // namespace

status::SequenceFacts sequence_facts(const ShutdownSequence& sequence) {
  status::SequenceFacts f;
  f.known = true;
  if (sequence.rehearsing()) countdown(sequence, 1, f.rehearsal_stage, f.rehearsal_seconds_left);
  if (!sequence.in_sequence()) return f;  // stage 0
  // Entered, with neither countdown running: the protective action is under way.
  countdown(sequence, 4, f.stage, f.seconds_left);
  return f;
}
