/*
 * Decodes UTF-8 from the front of a view and rebuilds a string from the result. DecodeUtf8 lets
 * the first byte choose the length and the range of the second byte, then folds in six bits per
 * further byte. ToValidUtf8 calls it repeatedly and drops the size it reports, which is at least 1
 * even for a bad byte, so the loop ends.
 */
#include "lib/mmlp/utf8.h"

namespace mmlgw::mmlp {
namespace {

bool InRange(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

}  // namespace

Utf8Char DecodeUtf8(std::string_view text) {
  const Utf8Char invalid{kReplacementChar, 1, false};
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return {b0, 1, true};
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };

  // The allowed range of the second byte depends on the first; this is what rules out
  // overlong forms, surrogates and values above U+10FFFF.
  std::size_t size = 0;
  unsigned char low = 0x80, high = 0xBF;
  char32_t ch = 0;
  if (InRange(b0, 0xC2, 0xDF)) {
    size = 2;
    ch = b0 & 0x1F;
  } else if (InRange(b0, 0xE0, 0xEF)) {
    size = 3;
    ch = b0 & 0x0F;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (InRange(b0, 0xF0, 0xF4)) {
    size = 4;
    ch = b0 & 0x07;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return invalid;
  }
  // The size test comes first so that at(1) is not read past the end. E2 82 AC collects 0x2, then
  // 0x82, then 0x20AC.
  if (text.size() < size || !InRange(at(1), low, high)) return invalid;
  ch = (ch << 6) | (at(1) & 0x3F);
  for (std::size_t i = 2; i < size; ++i) {
    if (!InRange(at(i), 0x80, 0xBF)) return invalid;
    ch = (ch << 6) | (at(i) & 0x3F);
  }
  return {ch, size, true};
}

std::string ToValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Char c = DecodeUtf8(text);
    if (c.valid) {
      out.append(text.substr(0, c.size));
    } else {
      AppendUtf8(out, kReplacementChar);
    }
    text.remove_prefix(c.size);
  }
  return out;
}

}  // namespace mmlgw::mmlp
