#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
  std::vector<std::string> args;  // after the program name
  CommandLine want;
  bool debug;
  bool foreground;
};

CommandLine read(const std::vector<std::string>& args, RunOptions& options) {
  std::vector<std::string> storage{"/usr/sbin/noxguard"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : storage) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return read_command_line(static_cast<int>(storage.size()), argv.data(), &options);
}

TEST(CommandLineTest, EachLineIsReadAsOneRequest) {
  const Case cases[] = {
      {{}, CommandLine::Run, false, false},
      {{"-d"}, CommandLine::Run, true, false},
      {{"--debug"}, CommandLine::Run, true, false},
      {{"-f"}, CommandLine::Run, false, true},
      {{"--foreground", "-d"}, CommandLine::Run, true, true},
      {{"-d", "-f", "-d"}, CommandLine::Run, true, true},
      {{"--help"}, CommandLine::Help, false, false},
      {{"-h"}, CommandLine::Help, false, false},
      // Help and version are answered whatever else is on the line, even a bad option.
      {{"-d", "--help", "--bogus"}, CommandLine::Help, false, false},
      {{"--version"}, CommandLine::Version, false, false},
      {{"-f", "--version"}, CommandLine::Version, false, false},
      {{"--check"}, CommandLine::Check, false, false},
      {{"--check", "other.conf"}, CommandLine::Check, false, false},
      {{"--check", "a", "b"}, CommandLine::Invalid, false, false},
      {{"-d", "--check"}, CommandLine::Invalid, false, false},  // --check comes first or not at all
      {{"-df"}, CommandLine::Invalid, false, false},
      {{"--fore"}, CommandLine::Invalid, false, false},
      {{"-f", "extra"}, CommandLine::Invalid, false, false},
      {{"-v"}, CommandLine::Invalid, false, false},
      {{""}, CommandLine::Invalid, false, false},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += " '" + a + "'";
    RunOptions options;
    EXPECT_EQ(c.want, read(c.args, options)) << line;
    if (c.want != CommandLine::Run) continue;
    EXPECT_EQ(c.debug, options.debug) << line;
    EXPECT_EQ(c.foreground, options.foreground) << line;
  }
}

TEST(CommandLineTest, UsageGoesWhereItIsAskedFor) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  print_usage("noxguard", true);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(0u, out.rfind("usage: noxguard [-d | --debug] [-f | --foreground]\n", 0)) << out;
  EXPECT_EQ("", err);

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  print_usage("noxguard");
  out = testing::internal::GetCapturedStdout();
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ("", out);
  EXPECT_NE(std::string::npos, err.find("--check [FILE]")) << err;
}

}  // namespace
