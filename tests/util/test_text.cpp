#include <gtest/gtest.h>

#include "util/text.h"

TEST(EscapeControls, NoTerminalControlSurvivesAndOtherTextIsUnchanged) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"data/música/a.pak", "data/música/a.pak"},
      {"4.1\x1b]0;title\x07", "4.1\\u001b]0;title\\u0007"},
      {"a\rb\tc\x7f", "a\\u000db\\u0009c\\u007f"},
      {"one\ntwo", "one\ntwo"},                       // line breaks are the caller's
      {"csi\xc2\x9b" "2J", "csi\\u009b2J"},          // C1 in UTF-8
      {"\xc2\xa0nbsp \xc2", "\xc2\xa0nbsp \xc2"},    // not C1; a cut sequence is left alone
      {std::string("nul\0!", 5), "nul\\u0000!"},
  };
  for (const Case& c : cases) EXPECT_EQ(quelvar::util::escape_controls(c.text), c.shown) << c.shown;
}
