#include "lib/text/trim.h"

#include <algorithm>

#include "lib/text/utf8.h"

namespace text {
namespace {

// Code points with the Unicode White_Space property.
bool IsUnicodeSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Length of the white space character that opens `text`, or 0.
size_t SpaceAtStart(std::string_view text) {
  if (text.empty()) return 0;
  const Utf8Char c = DecodeUtf8(text);
  return c.valid() && IsUnicodeSpace(c.ch) ? c.size : 0;
}

// Length of the white space character that ends `text`, or 0: the last character is the
// shortest tail that decodes as one whole character.
size_t SpaceAtEnd(std::string_view text) {
  for (size_t len = 1; len <= 4 && len <= text.size(); ++len) {
    const Utf8Char c = DecodeUtf8(text.substr(text.size() - len));
    if (c.valid() && c.size == len) return IsUnicodeSpace(c.ch) ? len : 0;
  }
  return 0;
}

}  // namespace

std::string_view TrimAscii(std::string_view text, std::string_view set) {
  const size_t first = text.find_first_not_of(set);
  if (first == std::string_view::npos) return text.substr(text.size());
  return text.substr(first, text.find_last_not_of(set) - first + 1);
}

std::string_view TrimAsciiRight(std::string_view text, std::string_view set) {
  const size_t last = text.find_last_not_of(set);
  return text.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

std::string_view TrimUnicodeSpace(std::string_view text) {
  while (size_t n = SpaceAtStart(text)) text.remove_prefix(n);
  while (size_t n = SpaceAtEnd(text)) text.remove_suffix(n);
  return text;
}

}  // namespace text
