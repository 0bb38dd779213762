#include "logger/escape.h"

#include <cstdio>

namespace {

bool is_c0_or_del(unsigned c) { return c < 0x20 || c == 0x7f; }

void append_escape(std::string& out, unsigned c) {
  switch (c) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  char buf[8];
  std::snprintf(buf, sizeof buf, c < 0x80 ? "\\x%02x" : "\\u%04x", c);
  out += buf;
}

}  // namespace

wxString escape_controls(const wxString& text) {
  bool clean = true;
  for (wxUniChar ch : text) {
    const unsigned c = ch.GetValue();
    if (is_c0_or_del(c) || (c >= 0x80 && c <= 0x9f)) {
      clean = false;
      break;
    }
  }
  if (clean) return text;
  wxString out;
  out.reserve(text.length() + 8);
  for (wxUniChar ch : text) {
    const unsigned c = ch.GetValue();
    if (is_c0_or_del(c) || (c >= 0x80 && c <= 0x9f)) {
      std::string esc;
      append_escape(esc, c);
      out += wxString::FromAscii(esc.c_str());
    } else {
      out += ch;
    }
  }
  return out;
}

std::string escape_controls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (is_c0_or_del(c)) {
      append_escape(out, c);
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // The second byte equals the code point (0xC2 0x85 is U+0085), so it is escaped and skipped.
      append_escape(out, static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}
