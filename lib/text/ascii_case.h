// Letter case of the words the gateway matches itself: method names, output formats, level
// words, tags in the dictionary, member names of stored JSON.
//
// Contract: only the ASCII letters A to Z and a to z change or compare equal across case; every
// other byte, UTF-8 included, is left as it is and compares as itself. The process locale plays
// no part. Pure functions; any thread may call.
#pragma once

#include <string>
#include <string_view>

namespace text {

// `text` with A to Z in small letters.
std::string AsciiLower(std::string_view text);

// Whether `a` and `b` are the same once A to Z are in small letters in both.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace text
