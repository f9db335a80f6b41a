#include "base/table.h"

#include <gtest/gtest.h>

namespace vorn::base {
namespace {

TEST(TabWriter, AlignsColumnBlocks) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a\tb\tc\n", "a  b  c\n"},
      {"a\tbb\nccc\td\n", "a    bb\nccc  d\n"},
      // widths in code points
      {"é\tx\nab\ty\n", "é   x\nab  y\n"},
      // a line without the cell ends the column block
      {"a\tb\nno tabs here\nlonger\tc\n", "a  b\nno tabs here\nlonger  c\n"},
      // a line's last cell is in no column, so it splits the second column's block
      {"x\ty\tz\nxx\tyyyy\nxxx\tq\tr\n", "x    y  z\nxx   yyyy\nxxx  q  r\n"},
      {"x\ty\tz\nxx\tyyyy\t\nxxx\tq\tr\n", "x    y     z\nxx   yyyy  \nxxx  q     r\n"},
      // empty cells are padded too
      {"\tb\nlong\tc\n", "      b\nlong  c\n"},
      // text without a final newline
      {"a\tb", "a  b"},
      {"", ""},
  };
  for (const auto& c : cases) {
    StringWriter out;
    TabWriter tw(out);
    (void)tw.write(c.in);
    ASSERT_FALSE(tw.flush());
    EXPECT_EQ(out.str(), c.out) << c.in;
  }
}

}  // namespace
}  // namespace vorn::base
