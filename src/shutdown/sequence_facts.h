// Where the shutdown sequence stands, for the status document. Main thread only: the
// sequence's state has no lock.
#pragma once

#include "ipc/status_document.h"
#include "shutdown/shutdown_sequence.h"

status::SequenceFacts sequence_facts(const ShutdownSequence& sequence);
