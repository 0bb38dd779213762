// Control characters shown as text, so that a name or message can never start a line of its
// own (or steer a terminal) in the event log or in a message to the logged-in users.
#pragma once

#include <wx/string.h>

#include <string>

// Line feed, carriage return and tab become \n, \r and \t; every other C0 control and DEL
// become \xHH; C1 controls (U+0080 to U+009F) become \u00HH. Everything else is kept,
// backslashes included.
wxString escape_controls(const wxString& text);
// The same for UTF-8 or other narrow text: C1 controls are recognised in their UTF-8 form.
std::string escape_controls(const std::string& text);
