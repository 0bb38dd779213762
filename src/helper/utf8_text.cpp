/*
 * Converts with wxConvUTF8 directly, so results do not depend on the process locale. Each function
 * returns empty both for empty input and for a failed conversion.
 */
#include "helper/utf8_text.h"

#include <wx/strconv.h>

wxString from_utf8(const std::string& bytes) {
  if (bytes.empty()) return wxString();
  size_t out_len = 0;
  const wxWCharBuffer buf = wxConvUTF8.cMB2WC(bytes.data(), bytes.size(), &out_len);
  if (out_len == wxCONV_FAILED || !buf.data()) return wxString();
  return wxString(buf.data(), out_len);
}

std::string to_utf8(const wxString& text) {
  if (text.empty()) return std::string();
  size_t out_len = 0;
  const wxCharBuffer buf = wxConvUTF8.cWC2MB(text.wc_str(), text.length(), &out_len);
  if (out_len == wxCONV_FAILED || !buf.data()) return std::string();
  return std::string(buf.data(), out_len);
}

// Non-empty bytes are valid exactly when their conversion yields text.
bool is_utf8(const std::string& bytes) { return bytes.empty() || !from_utf8(bytes).empty(); }
