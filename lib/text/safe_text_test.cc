#include "lib/text/safe_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace text {
namespace {

TEST(SafeText, ControlCharactersBecomeVisible) {
  struct Case {
    std::string in;
    std::string terminal;
    std::string log;
  };
  const Case cases[] = {
      {"plain text, é and 中", "plain text, é and 中", "plain text, é and 中"},
      {"a\tb", "a\tb", "a\tb"},
      {"two\nlines", "two\nlines", "two\\nlines"},
      {"crlf\r\n", "crlf^M\n", "crlf\\r\\n"},
      {"\x1b]0;TITLE\x07\x1b[2J", "^[]0;TITLE^G^[[2J", "^[]0;TITLE^G^[[2J"},
      {std::string("nul\0byte", 8), "nul^@byte", "nul^@byte"},
      {"del\x7f", "del^?", "del^?"},
      {"csi\xc2\x9b" "31m", "csi\\u009B31m", "csi\\u009B31m"},
      {"nel\xc2\x85", "nel\\u0085", "nel\\u0085"},
      {"nbsp\xc2\xa0", "nbsp\xc2\xa0", "nbsp\xc2\xa0"},       // U+00A0 is no control
      {"lone\x9b\xff\xc2", "lone\x9b\xff\xc2", "lone\x9b\xff\xc2"},  // invalid UTF-8 as it is
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TerminalSafe(c.in), c.terminal) << c.in;
    EXPECT_EQ(LogLineSafe(c.in), c.log) << c.in;
    EXPECT_EQ(IsTerminalSafe(c.in), c.in == c.terminal) << c.in;
    EXPECT_EQ(IsLogLineSafe(c.in), c.in == c.log) << c.in;
    // Safe text is a fixed point, so a value made safe twice on its way shows the same.
    EXPECT_EQ(TerminalSafe(c.terminal), c.terminal) << c.in;
    EXPECT_EQ(LogLineSafe(c.log), c.log) << c.in;
  }
}

TEST(SafeText, EveryByteComesOutPrintableOrAllowed) {
  for (int b = 0; b < 256; ++b) {
    const std::string in(1, static_cast<char>(b));
    for (const std::string& out : {TerminalSafe(in), LogLineSafe(in)}) {
      for (unsigned char c : out) {
        EXPECT_TRUE((c >= 0x20 && c != 0x7F) || c == '\t' || c == '\n') << b;
      }
    }
    EXPECT_EQ(LogLineSafe(in).find('\n'), std::string::npos) << b;
  }
}

// Byte by byte, as a terminal sees it: what the checks below must agree with.
bool ShowsSafely(const std::string& text, bool lines) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool kept = c == '\t' || (lines && c == '\n');
    const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if ((c < 0x20 && !kept) || c == 0x7F || c1) return false;
  }
  return true;
}

// The check skips printable ASCII eight bytes at a time (a short text as one word padded, the
// last word overlapping the one before, a terminal's text line by line): whatever else it meets,
// in a text of any length, at any offset and across the border of two words or lines, must
// still be found.
TEST(SafeText, CheckFindsEveryByteAtEveryOffset) {
  std::vector<std::string> inserts;
  for (int b = 0; b < 256; ++b) inserts.emplace_back(1, static_cast<char>(b));
  inserts.insert(inserts.end(), {"\xc2\x85", "\xc2\x9f", "\xc2\xa0", "\r\n", "\xe4\xb8\xad",
                                 "\xc2\n\x85", "\n\n"});
  std::vector<std::string> bases;
  for (size_t length : {0, 1, 4, 6, 7, 8, 9, 12, 15, 16, 17, 20, 24}) {
    bases.emplace_back(length, 'x');
    if (length > 0) bases.push_back(std::string(length, 'x').replace(length / 2, 1, "\n"));
  }
  for (const std::string& base : bases) {
    for (const std::string& insert : inserts) {
      for (size_t at = 0; at <= base.size(); ++at) {
        std::string text = base;
        text.insert(at, insert);
        EXPECT_EQ(IsTerminalSafe(text), ShowsSafely(text, true)) << at << " " << insert;
        EXPECT_EQ(IsLogLineSafe(text), ShowsSafely(text, false)) << at << " " << insert;
      }
    }
  }
}

}  // namespace
}  // namespace text
