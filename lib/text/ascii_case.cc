/*
 * Lowers or compares text byte by byte through one shared mapping, LowerByte; the comparison
 * applies it as a projection on both sides, so it builds no lowered copies.
 */
#include "lib/text/ascii_case.h"

#include <algorithm>

namespace text {
namespace {

char LowerByte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), LowerByte);
  return lower;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, {}, LowerByte, LowerByte);
}

}  // namespace text
