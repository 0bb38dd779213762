/*
 * Checks, in a fresh temporary directory, that check_script sorts a path into one ScriptState and
 * that script_problem gives the matching line, empty only for a runnable script. The cases cover a
 * runnable file, a symlink to it, an empty path, a missing file, a directory and a file without
 * the execute bit.
 */
#include "helper/script_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

TEST(ScriptCheck, SaysWhyAScriptCannotRun) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "noxscript.XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX in place, so tmpl names the created directory afterwards;
  // null means it could not be made.
  ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
  const std::string dir = tmpl;
  const std::string runnable = dir + "/arr\xc3\xaat.sh", plain = dir + "/plain.sh";
  for (const auto& p : {runnable, plain}) std::ofstream(p) << "#!/bin/sh\n";
  chmod(runnable.c_str(), 0700);
  chmod(plain.c_str(), 0600);
  symlink(runnable.c_str(), (dir + "/link").c_str());

  const struct {
    std::string path;
    ScriptState state;
    std::string line;
  } cases[] = {
      {runnable, ScriptState::Runnable, ""},
      {dir + "/link", ScriptState::Runnable, ""},
      {"", ScriptState::NotSet, "Script cannot be run: no script is set"},
      {"/no/such/file", ScriptState::NotFound, "Script /no/such/file cannot be run: not found"},
      {runnable + " --now", ScriptState::NotFound, "Script " + runnable + " --now cannot be run: not found"},
      {dir, ScriptState::NotRegular, "Script " + dir + " cannot be run: not a regular file"},
      {plain, ScriptState::NotExecutable, "Script " + plain + " cannot be run: not executable"},
  };
  // A path with " --now" appended is looked up whole and comes out NotFound, so arguments are
  // never split off the path.
  for (const auto& c : cases) {
    EXPECT_EQ(check_script(c.path), c.state) << c.path;
    EXPECT_EQ(script_problem(c.path), c.line) << c.path;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
