#include "lib/term/columns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace term {
namespace {

TEST(Columns, LaysOutByCellsColumnByColumn) {
  struct Case {
    std::vector<std::string> names;
    int width;
    std::string out;
  };
  const std::vector<Case> cases = {
      // Three columns of 6 cells and two gaps take 22 cells: they fit exactly, and one cell
      // less leaves room for two.
      {{"aaaaaa", "bbbbbb", "cccccc"}, 22, "aaaaaa  bbbbbb  cccccc\n"},
      {{"aaaaaa", "bbbbbb", "cccccc"}, 21, "aaaaaa  cccccc\nbbbbbb\n"},
      // "中文" is four cells in six bytes: the columns are 4 + 2 cells apart, and the gap after
      // a name makes up the cells it lacks, not its bytes.
      {{"中文", "ab", "cd", "e"}, 13, "中文  cd\nab    e\n"},
      // A combining accent takes no cell.
      {{"e\u0301e\u0301", "x", "y"}, 10, "e\u0301e\u0301  x   y\n"},
      // A name wider than the width: one column all the same.
      {{"abcdefghij", "x"}, 5, "abcdefghij\nx\n"},
      {{}, 80, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Columns(c.names, c.width), c.out) << c.names.size() << " names in " << c.width;
  }
}

}  // namespace
}  // namespace term
