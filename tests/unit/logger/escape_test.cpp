#include "logger/escape.h"

#include <gtest/gtest.h>

namespace {

TEST(EscapeControls, NarrowTextShowsEveryControlAsText) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"ups-a", "ups-a"},
      {"", ""},
      {"myhost\nevil::0:0:x:/root:/bin/sh", "myhost\\nevil::0:0:x:/root:/bin/sh"},
      {"a\rb\tc", "a\\rb\\tc"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {"del\x7f", "del\\x7f"},
      {"csi \xc2\x9b" "2J", "csi \\u009b2J"},              // C1 control in UTF-8
      {"caf\xc3\xa9 \xc2\xa0nbsp", "caf\xc3\xa9 \xc2\xa0nbsp"},  // other UTF-8 kept
      {"back\\slash", "back\\slash"},
      {"cut \xc2", "cut \xc2"},  // a lone lead byte at the end is no control
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, escape_controls(c.in)) << c.in;
}

TEST(EscapeControls, WideTextFollowsTheSameRules) {
  EXPECT_EQ(wxString("a\\nb"), escape_controls(wxString("a\nb")));
  EXPECT_EQ(wxString(L"caf\u00e9 \\u0085"), escape_controls(wxString(L"caf\u00e9 \u0085")));
  EXPECT_EQ(wxString("plain"), escape_controls(wxString("plain")));
}

}  // namespace
