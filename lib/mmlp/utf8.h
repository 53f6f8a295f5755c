// UTF-8 as the MML engine reads it: a byte that does not start a valid sequence stands for
// U+FFFD and is consumed alone, so every input byte string has exactly one reading.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/term/utf8.h"

namespace mmlgw::mmlp {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

struct Utf8Char {
  char32_t ch = 0;
  std::size_t size = 0;  // bytes consumed: 1 to 4
  bool valid = false;    // false: ch is kReplacementChar standing for one bad byte
};

// Decodes the character at the front of `text`, which must not be empty. Overlong forms,
// surrogates, values above U+10FFFF and cut-off sequences are invalid.
Utf8Char DecodeUtf8(std::string_view text);

// One encoder for the whole tree.
using term::AppendUtf8;

// `text` with every invalid byte replaced by the UTF-8 encoding of U+FFFD.
std::string ToValidUtf8(std::string_view text);

}  // namespace mmlgw::mmlp
