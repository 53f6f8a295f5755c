// Upper-casing of UTF-8 text beyond ASCII, for the element tag in the SSH and Telnet greetings.
//
// Contract: one code point at a time (simple case mapping: "ß" stays, as it has no single
// upper-case letter). Bytes that are not well-formed UTF-8 are copied unchanged, and the letters
// after them still change. The tables are the C library's for C.UTF-8, read without touching the
// process locale; without that locale on the host only ASCII letters change.
// Any thread may call (the tables are loaded once, on the first call).
#pragma once

#include <string>
#include <string_view>

namespace text {

std::string UpperCase(std::string_view text);

}  // namespace text
