// The command line as the process sees it before it detaches: `--check [FILE]` runs the
// configuration check in the foreground, and anything the agent does not take is refused
// there, with a message the starting shell can still see, before anything starts.
#pragma once

enum class CommandLine { Run, Check, Invalid };

CommandLine read_command_line(int argc, char** argv);

// `noxguard --check [FILE]`: the exit status (0 sound, 1 problems, 2 cannot be read or bad
// use). Starts nothing: no pid file, no socket, no port.
int run_check(int argc, char** argv);

void print_usage(const char* prog);
