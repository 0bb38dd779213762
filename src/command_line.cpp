/*
 * Sorts the process's arguments into one of the CommandLine modes before anything starts, and
 * serves the modes that end at once: the usage and version texts, and the configuration check,
 * which sets up the GUI library only as far as the loader needs and picks its output style from
 * where standard output goes.
 */
#include "command_line.h"

#include <unistd.h>
#include <wx/init.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "helper/cfg_check.h"
#include "helper/cfg_helper.h"
#include "helper/noxconfig.h"
#include "service/journal_stream.h"

#ifndef NOX_VERSION
#define NOX_VERSION "unknown"
#endif

namespace {
bool is(const char* arg, const char* short_form, const char* long_form) {
  return std::strcmp(arg, short_form) == 0 || std::strcmp(arg, long_form) == 0;
}
}  // namespace

// Scan order sets precedence: any -h or --help wins, then any --version, so `-x --help` and
// `--version --help` both give Help.
CommandLine read_command_line(int argc, char** argv, RunOptions* options) {
  // A request for help or the version is answered whatever else the line holds.
  for (int i = 1; i < argc; ++i)
    if (is(argv[i], "-h", "--help")) return CommandLine::Help;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--version") == 0) return CommandLine::Version;
  // --check counts only as the first argument and takes at most one FILE: `--check a b` (argc 4)
  // is Invalid, and `-d --check` falls into the loop below and is refused there.
  if (argc >= 2 && std::strcmp(argv[1], "--check") == 0) return argc <= 3 ? CommandLine::Check : CommandLine::Invalid;
  RunOptions seen;
  for (int i = 1; i < argc; ++i) {
    if (is(argv[i], "-d", "--debug"))
      seen.debug = true;
    else if (is(argv[i], "-f", "--foreground"))
      seen.foreground = true;
    else
      return CommandLine::Invalid;
  }
  // options is written only for Run; with no arguments at all it gets both flags false.
  if (options) *options = seen;
  return CommandLine::Run;
}

void print_usage(const char* prog, bool to_stdout) {
  std::fprintf(to_stdout ? stdout : stderr,
               "usage: %s [-d | --debug] [-f | --foreground]\n"
               "       %s --check [FILE]   (default ./%s)\n"
               "       %s --help | --version\n",
               prog, prog, NOXCfgHelper::kFileName, prog);
}

void print_version() { std::printf("noxguard %s\n", NOX_VERSION); }

int run_check(int argc, char** argv) {
  wxInitializer wx;
  if (!wx.IsOk()) {
    std::fprintf(stderr, "noxguard: cannot initialise\n");
    return CfgCheckResult::CannotRead;
  }
  const std::string path = argc > 2 ? argv[2] : std::string("./") + NOXCfgHelper::kFileName;
  // Under the service manager (ExecReload) the journal keeps the output of every reload:
  // it gets the short form, with priorities.
  const CheckOutput style = service::is_journal_stream(STDOUT_FILENO) ? CheckOutput::Journal : CheckOutput::Full;
  return check_config_file(path, NOXConfig::default_alias(), std::cout, style);
}
