// Writing a code point as UTF-8, for every part that builds text from decoded characters.
#pragma once

#include <string>

namespace term {

// Appends the UTF-8 form of `ch` (at most U+10FFFF) to `out`.
void AppendUtf8(std::string& out, char32_t ch);

}  // namespace term
