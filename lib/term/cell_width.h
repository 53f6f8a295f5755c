// How many terminal cells text takes, as xterm-like terminals draw it: the measure the line
// editor lays its line out by and the column listings are aligned by.
//
// The tables cover combining marks, zero-width characters, East Asian wide and full-width
// characters and the common emoji blocks; anything else is one cell, control characters
// included: text that may hold them is measured after TerminalSafe has made it safe to show.
// Pure functions; any thread may call.
#pragma once

#include <string_view>

namespace term {

// Display width of a character in terminal cells: 0 for combining marks and zero-width
// characters, 2 for East Asian wide and full-width characters and most emoji, otherwise 1.
int CellWidth(char32_t ch);

// The cells of UTF-8 `text`: each bad byte counts as U+FFFD (one cell), and so does a sequence
// cut off at the end, as the line editor reads such bytes.
int TextWidth(std::string_view text);

}  // namespace term
