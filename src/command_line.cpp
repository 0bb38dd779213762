#include "command_line.h"

#include <wx/init.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "helper/cfg_check.h"
#include "helper/cfg_helper.h"
#include "helper/noxconfig.h"

CommandLine read_command_line(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--check") == 0) return argc <= 3 ? CommandLine::Check : CommandLine::Invalid;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-d") != 0 && std::strcmp(argv[i], "--debug") != 0) return CommandLine::Invalid;
  return CommandLine::Run;
}

void print_usage(const char* prog) {
  std::fprintf(stderr,
               "usage: %s [-d | --debug]\n"
               "       %s --check [FILE]   (default ./%s)\n",
               prog, prog, NOXCfgHelper::kFileName);
}

int run_check(int argc, char** argv) {
  wxInitializer wx;
  if (!wx.IsOk()) {
    std::fprintf(stderr, "noxguard: cannot initialise\n");
    return CfgCheckResult::CannotRead;
  }
  const std::string path = argc > 2 ? argv[2] : std::string("./") + NOXCfgHelper::kFileName;
  return check_config_file(path, NOXConfig::default_alias(), std::cout);
}
