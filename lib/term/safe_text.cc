/*
 * Replaces control characters in text with visible escapes, in one form that keeps line breaks and
 * one that fits a single line. A scan runs first, and the rewriting pass follows only if it finds
 * something, so ordinary text is simply copied. Both passes must agree on which bytes need
 * escaping; change them together.
 */
#include "lib/term/safe_text.h"

#include <fmt/format.h>

namespace term {
namespace {

constexpr unsigned char kDel = 0x7F;
// UTF-8 encodes U+0080 to U+009F as 0xC2 followed by 0x80 to 0x9F.
constexpr unsigned char kC1Lead = 0xC2;

bool IsC1At(std::string_view text, size_t i) {
  if (static_cast<unsigned char>(text[i]) != kC1Lead || i + 1 >= text.size()) return false;
  const auto next = static_cast<unsigned char>(text[i + 1]);
  return next >= 0x80 && next <= 0x9F;
}

bool Kept(unsigned char c, bool lines) { return c == '\t' || (lines && c == '\n'); }

bool IsSafe(std::string_view text, bool lines) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && !Kept(c, lines)) || c == kDel || IsC1At(text, i)) return false;
  }
  return true;
}

std::string MakeSafe(std::string_view text, bool lines) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // In multi-line mode a carriage return skips this branch and becomes ^M below.
    if (!lines && (c == '\n' || c == '\r')) {
      out += c == '\n' ? "\\n" : "\\r";
    } else if (c < 0x20 && !Kept(c, lines)) {
      // Caret notation adds 0x40: ESC, 0x1B, becomes 0x5B and prints as ^[.
      out += '^';
      out += static_cast<char>(c + 0x40);
    } else if (c == kDel) {
      out += "^?";
    } else if (IsC1At(text, i)) {
      out += fmt::format("\\u{:04X}", static_cast<unsigned>(static_cast<unsigned char>(text[++i])));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string TerminalSafe(std::string_view text) {
  return IsSafe(text, true) ? std::string(text) : MakeSafe(text, true);
}
bool IsTerminalSafe(std::string_view text) { return IsSafe(text, true); }

std::string LogLineSafe(std::string_view text) {
  return IsSafe(text, false) ? std::string(text) : MakeSafe(text, false);
}
bool IsLogLineSafe(std::string_view text) { return IsSafe(text, false); }

}  // namespace term
