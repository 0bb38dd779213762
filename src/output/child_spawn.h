// Spawn attributes shared by every command the agent starts from a worker thread (wall,
// the NotifyCmd hook): the child leads a process group of its own, so a time limit kills
// whatever it started too, and it starts with default signal handling and nothing
// blocked, whatever the agent's threads have set.
#pragma once

#include <spawn.h>

// Initialises attr so; false when it cannot be initialised (nothing to destroy then).
bool init_child_spawn_attr(posix_spawnattr_t& attr);
