// Whether the configured shutdown script can be run. The whole setting is one path (a
// command with arguments is not a file), so the test is the same at load, when the
// setting is changed and when the sequence is about to start it.
#pragma once

#include <string>

enum class ScriptState { Runnable, NotSet, NotFound, NotRegular, NotExecutable };

ScriptState check_script(const std::string& path);

// The line that says why the script cannot run, e.g. "Script /x cannot be run: not found";
// empty when it can.
std::string script_problem(const std::string& path);
