#include "lib/text/utf8.h"

namespace text {
namespace {

bool InRange(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

}  // namespace

Utf8Char DecodeUtf8(std::string_view text) {
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return {b0, 1, Utf8Status::kValid};
  const Utf8Char invalid{kReplacementChar, 1, Utf8Status::kInvalid};

  // The allowed range of the second byte depends on the first; this is what rules out
  // overlong forms, surrogates and values above U+10FFFF, and it lets a cut-off sequence be
  // called incomplete only when some continuation would still make it well-formed.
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
  for (std::size_t i = 1; i < size; ++i) {
    if (i == text.size()) return {kReplacementChar, 1, Utf8Status::kIncomplete};
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!InRange(byte, low, high)) return invalid;
    ch = (ch << 6) | (byte & 0x3F);
    low = 0x80, high = 0xBF;
  }
  return {ch, size, Utf8Status::kValid};
}

bool IsValidUtf8(std::string_view text) {
  while (!text.empty()) {
    // Answers are mostly ASCII; this skips it without decoding.
    if (static_cast<unsigned char>(text[0]) < 0x80) {
      text.remove_prefix(1);
      continue;
    }
    const Utf8Char c = DecodeUtf8(text);
    if (!c.valid()) return false;
    text.remove_prefix(c.size);
  }
  return true;
}

std::string ToValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Char c = DecodeUtf8(text);
    if (c.valid()) {
      out.append(text.substr(0, c.size));
    } else {
      AppendUtf8(out, kReplacementChar);
    }
    text.remove_prefix(c.size);
  }
  return out;
}

void AppendUtf8(std::string& out, char32_t ch) {
  if (ch < 0x80) {
    out += static_cast<char>(ch);
  } else if (ch < 0x800) {
    out += static_cast<char>(0xC0 | (ch >> 6));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    out += static_cast<char>(0xE0 | (ch >> 12));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (ch >> 18));
    out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  }
}

}  // namespace text
