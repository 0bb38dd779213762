// Text crosses between the narrow strings of the settings and the device tree and the
// wide strings of the framework (XML, log, formatting) as UTF-8, whatever the process
// locale: a service usually runs under "C", which converts no byte above 0x7F.
#pragma once

#include <wx/string.h>

#include <string>

// Empty when the bytes are not valid UTF-8.
wxString from_utf8(const std::string& bytes);
// Empty only when the text holds a character UTF-8 cannot encode (a lone surrogate).
std::string to_utf8(const wxString& text);
// True when the bytes are valid UTF-8 (the empty text is).
bool is_utf8(const std::string& bytes);
