// The command line as the process sees it before it detaches: `--check [FILE]` runs the
// configuration check in the foreground, `--help` and `--version` answer on standard output,
// and anything the agent does not take is refused there, with a message the starting shell
// can still see, before anything starts.
#pragma once

enum class CommandLine { Run, Check, Help, Version, Invalid };

struct RunOptions {
  bool debug = false;       // -d, --debug
  bool foreground = false;  // -f, --foreground
};

// options is filled for Run.
CommandLine read_command_line(int argc, char** argv, RunOptions* options = nullptr);

// `noxguard --check [FILE]`: the exit status (0 sound, 1 problems, 2 cannot be read or bad
// use). Starts nothing: no pid file, no socket, no port. Writes the short form when its
// standard output is the journal.
int run_check(int argc, char** argv);

// The usage text: on standard output for --help, on standard error for a bad command line.
void print_usage(const char* prog, bool to_stdout = false);
void print_version();
