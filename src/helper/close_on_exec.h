// The agent opens its own descriptors close-on-exec; the framework opens a few of its own
// (its event loop's wake-up pipe, its signal pipe, its poll set) without. Once those exist,
// this marks every descriptor above 2 close-on-exec, so that nothing of the agent's is ever
// inherited by a program it starts, whichever way that program is started.
#pragma once

// True when every descriptor above 2 is now close-on-exec.
bool mark_all_close_on_exec();
