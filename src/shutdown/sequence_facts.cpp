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

namespace {

std::string goes_on(const char* what, int stage, long long seconds_left) {
  const std::string head = std::string("the shutdown ") + what + " continues";
  switch (stage) {
    case 2: return head + ", " + std::to_string(seconds_left) + " s left";
    case 3: return head + ", its script has " + std::to_string(seconds_left) + " s left";
    case 4: return head + ", the protective action is under way";
    default: return head;
  }
}

}  // namespace

std::string sequence_goes_on_text(const status::SequenceFacts& f) {
  if (f.stage != 0) return goes_on("sequence", f.stage, f.seconds_left);
  if (f.rehearsal_stage != 0) return goes_on("rehearsal", f.rehearsal_stage, f.rehearsal_seconds_left);
  return std::string();
}
