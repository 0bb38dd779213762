// Where the shutdown sequence stands, for the status document. Main thread only: the
// sequence's state has no lock.
#pragma once

#include "ipc/status_document.h"
#include "shutdown/shutdown_sequence.h"

status::SequenceFacts sequence_facts(const ShutdownSequence& sequence);

// How a running sequence (or rehearsal) goes on, for the line a reload ends with: "the
// shutdown sequence continues, 8 s left", "... continues, its script has 5 s left",
// "... continues, the protective action is under way"; empty when none runs.
std::string sequence_goes_on_text(const status::SequenceFacts& facts);
