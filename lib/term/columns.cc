/*
 * Measures every name once, then fills a grid row by row from names that run down the columns.
 */
#include "lib/term/columns.h"

#include <algorithm>

#include "lib/term/cell_width.h"

namespace term {

std::string Columns(const std::vector<std::string>& names, int width) {
  std::vector<int> widths;
  widths.reserve(names.size());
  int widest = 0;
  for (const std::string& name : names) {
    widths.push_back(TextWidth(name));
    widest = std::max(widest, widths.back());
  }
  const int cell = widest + 2;
  // The last column needs no gap after it.
  const size_t columns = static_cast<size_t>(std::max(1, (width + 2) / cell));
  // Rounds up: 3 names in 2 columns give (3 + 1) / 2 = 2 rows.
  const size_t rows = (names.size() + columns - 1) / columns;
  std::string out;
  for (size_t r = 0; r < rows; ++r) {
    std::string line;
    for (size_t c = 0; c < columns; ++c) {
      const size_t i = c * rows + r;
      if (i >= names.size()) break;
      // Pads for the name to the left, which lies rows places earlier in names.
      if (c > 0) line.append(static_cast<size_t>(cell - widths[i - rows]), ' ');
      line += names[i];
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace term
