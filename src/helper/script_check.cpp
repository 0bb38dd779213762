/*
 * Tests the path in order: empty, then stat (which follows links), then regular file, then execute
 * permission for the process's real user. The first failing test decides the state. script_problem
 * turns each state into its log line, and returns empty when the script can run.
 */
#include "helper/script_check.h"

#include <sys/stat.h>
#include <unistd.h>

ScriptState check_script(const std::string& path) {
  if (path.empty()) return ScriptState::NotSet;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return ScriptState::NotFound;
  if (!S_ISREG(st.st_mode)) return ScriptState::NotRegular;
  if (access(path.c_str(), X_OK) != 0) return ScriptState::NotExecutable;
  return ScriptState::Runnable;
}

std::string script_problem(const std::string& path) {
  switch (check_script(path)) {
    case ScriptState::Runnable: return std::string();
    case ScriptState::NotSet: return "Script cannot be run: no script is set";
    case ScriptState::NotFound: return "Script " + path + " cannot be run: not found";
    case ScriptState::NotRegular: return "Script " + path + " cannot be run: not a regular file";
    case ScriptState::NotExecutable: return "Script " + path + " cannot be run: not executable";
  }
  // Reached only for a value outside the enum, which gets no problem line.
  return std::string();
}
