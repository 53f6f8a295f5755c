// Cutting white space off the ends of a text. Two kinds, because callers mean two things:
//  - bytes of a given ASCII set (by default the six of C's isspace), for texts of the gateway's
//    own grammar and of the system, where a byte is a character;
//  - Unicode white space (the code points with the White_Space property, UTF-8 encoded), for what
//    an operator typed, where a pasted no-break or ideographic space must not make a word
//    unknown.
// Contract: the result is a view into the argument. Only well-formed UTF-8 counts as a
// character: a cut-off or overlong sequence is no space and stops the trimming. Pure functions;
// any thread may call.
#pragma once

#include <string_view>

namespace text {

// Space, tab, line feed, vertical tab, form feed and carriage return.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

// `text` without the bytes of `set` at either end (TrimAsciiRight: at its end).
std::string_view TrimAscii(std::string_view text, std::string_view set = kAsciiSpace);
std::string_view TrimAsciiRight(std::string_view text, std::string_view set = kAsciiSpace);

// `text` without Unicode white space at either end: the six ASCII ones, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
std::string_view TrimUnicodeSpace(std::string_view text);

}  // namespace text
