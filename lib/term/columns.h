// Names laid out in columns for a terminal, as shells list completions: filled column by column,
// every column as wide as the widest name and two cells of gap, as many columns as fit.
//
// Widths are measured in terminal cells (TextWidth), so names with wide or combining characters
// line up as the terminal draws them. The names are written as given: text from outside is made
// safe for a terminal by the caller, before the layout measures it.
// Pure function; any thread may call.
#pragma once

#include <string>
#include <vector>

namespace term {

// `names` in columns whose lines take at most `width` cells (a name wider than that stands
// alone on its line). The gap is written only between names, so no line ends in a blank the
// layout added. Each line ends in "\n"; no names give "".
std::string Columns(const std::vector<std::string>& names, int width);

}  // namespace term
