#include "shutdown/sequence_facts.h"

status::SequenceFacts sequence_facts(const ShutdownSequence& sequence) {
  status::SequenceFacts f;
  f.known = true;
  if (!sequence.in_sequence()) return f;  // stage 0
  if (sequence.delay_running()) {
    f.stage = 2;
    const int64_t left = sequence.delay_left();
    f.seconds_left = left > 0 ? left : 0;
  } else if (sequence.script_period()) {
    f.stage = 3;
    f.seconds_left = sequence.script_left() > 0 ? sequence.script_left() : 0;
  } else {
    // Entered, with neither countdown running: the protective action is under way.
    f.stage = 4;
  }
  return f;
}
