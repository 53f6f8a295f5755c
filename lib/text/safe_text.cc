#include "lib/text/safe_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace text {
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

constexpr uint64_t kOnes = 0x0101010101010101;

// True when each of the eight bytes is printable ASCII (0x20 to 0x7E): no byte is 0x80 or above,
// below 0x20, or 0x7F (the usual tests for a byte below n and for a zero byte).
bool PrintableWord(uint64_t word) {
  constexpr uint64_t kHighBits = 0x8080808080808080;
  const uint64_t del = word ^ (kOnes * kDel);
  return ((word | ((word - kOnes * 0x20) & ~word) | ((del - kOnes) & ~del)) & kHighBits) == 0;
}

uint64_t WordAt(std::string_view text, size_t i) {
  uint64_t word;
  std::memcpy(&word, text.data() + i, 8);
  return word;
}

// Printable ASCII is the bulk of every text shown, most of it in short cells: a text is read a
// word at a time, its last word overlapping the one before, and a short one padded with spaces.
bool AllPrintableAscii(std::string_view text) {
  if (text.size() < 8) {
    uint64_t word = kOnes * ' ';
    if (!text.empty()) std::memcpy(&word, text.data(), text.size());
    return PrintableWord(word);
  }
  for (size_t i = 0; i + 8 < text.size(); i += 8) {
    if (!PrintableWord(WordAt(text, i))) return false;
  }
  return PrintableWord(WordAt(text, text.size() - 8));
}

// Where the first eight-byte word from `i` that is not all printable ASCII starts, or where
// fewer than eight bytes are left.
size_t SkipPrintableAscii(std::string_view text, size_t i) {
  while (i + 8 <= text.size() && PrintableWord(WordAt(text, i))) i += 8;
  return i;
}

bool IsSafeByBytes(std::string_view text, bool lines) {
  for (size_t i = SkipPrintableAscii(text, 0); i < text.size(); i = SkipPrintableAscii(text, i)) {
    for (const size_t word_end = std::min(text.size(), i + 8); i < word_end; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if ((c < 0x20 && !Kept(c, lines)) || c == kDel || IsC1At(text, i)) return false;
    }
  }
  return true;
}

bool IsSafe(std::string_view text, bool lines) {
  if (AllPrintableAscii(text)) return true;
  if (!lines) return IsSafeByBytes(text, lines);
  // Line by line, so that the line feeds a terminal's text is full of keep it on the fast path.
  // No control character spans a line feed (the second byte of a C1 one is 0x80 to 0x9F).
  for (size_t start = 0;;) {
    const size_t end = text.find('\n', start);
    const std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!AllPrintableAscii(line) && !IsSafeByBytes(line, lines)) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::string MakeSafe(std::string_view text, bool lines) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!lines && (c == '\n' || c == '\r')) {
      out += c == '\n' ? "\\n" : "\\r";
    } else if (c < 0x20 && !Kept(c, lines)) {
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

}  // namespace text
