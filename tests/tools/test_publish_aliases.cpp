// Which release names publish takes for one file in a player's game folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "publish_aliases.h"

using quelvar::tools::find_aliases;

namespace {

TEST(FindAliases, PairsNamesThatMeetInTheGameFolder) {
  struct Case {
    std::vector<std::string> names;
    std::size_t pairs;
  };
  const Case cases[] = {
      {{"a/b", "a/./b"}, 1},
      {{"a/b", "a//b"}, 1},
      {{"x", "X.TMP"}, 1},
      {{"x", "x.tmp/y"}, 1},
      {{"x", "X/y"}, 1},
      {{"a", "A", "a.tmp"}, 2},  // A with a, and a's download onto a.tmp
      {{"x", "x.tmp.tmp"}, 0},
      {{"x.tmp"}, 0},
      {{"a/b", "a/c", "b/a"}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(find_aliases(c.names).size(), c.pairs) << ::testing::PrintToString(c.names);
}

}  // namespace
