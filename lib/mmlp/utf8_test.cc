/*
 * Checks the decoder at the edges of its ranges and the string repair that is built on it.
 */
#include "lib/mmlp/utf8.h"

#include <gtest/gtest.h>

namespace mmlgw::mmlp {
namespace {

TEST(DecodeUtf8, ValidAndInvalidSequences) {
  struct Case {
    // A std::string, not a char pointer, so that the NUL case keeps its one byte.
    std::string bytes;
    char32_t ch;
    std::size_t size;
    bool valid;
  };
  const Case cases[] = {
      {"a", U'a', 1, true},
      {std::string("\0", 1), 0, 1, true},
      {"\xc3\xa9", U'\u00e9', 2, true},
      {"\xe2\x82\xac", U'\u20ac', 3, true},
      {"\xef\xbf\xbd", U'\uFFFD', 3, true},
      {"\xf0\x9f\x98\x80", U'\U0001F600', 4, true},
      {"\xf4\x8f\xbf\xbf", U'\U0010FFFF', 4, true},
      {"\x80", kReplacementChar, 1, false},              // continuation byte alone
      {"\xc0\x80", kReplacementChar, 1, false},          // overlong
      {"\xc1\xbf", kReplacementChar, 1, false},          // overlong
      {"\xe0\x9f\xbf", kReplacementChar, 1, false},      // overlong
      {"\xed\xa0\x80", kReplacementChar, 1, false},      // surrogate
      {"\xf0\x8f\xbf\xbf", kReplacementChar, 1, false},  // overlong
      {"\xf4\x90\x80\x80", kReplacementChar, 1, false},  // above U+10FFFF
      {"\xf5\x80\x80\x80", kReplacementChar, 1, false},
      {"\xff", kReplacementChar, 1, false},
      {"\xe2\x82", kReplacementChar, 1, false},  // cut off
      {"\xe2\x82z", kReplacementChar, 1, false},
  };
  // An invalid case expects size 1 however many bytes it holds, since the decoder gives up only
  // the first byte and leaves the rest to the next call.
  for (const Case& c : cases) {
    const Utf8Char got = DecodeUtf8(c.bytes);
    EXPECT_EQ(got.ch, c.ch) << c.bytes;
    EXPECT_EQ(got.size, c.size) << c.bytes;
    EXPECT_EQ(got.valid, c.valid) << c.bytes;
  }
}

TEST(ToValidUtf8, EachBadByteBecomesOneReplacementCharacter) {
  EXPECT_EQ(ToValidUtf8("ok \xc3\xa9"), "ok \xc3\xa9");
  // E2 fails because 'z' cannot be its third byte, 82 then fails as a first byte, and 'z' is kept.
  EXPECT_EQ(ToValidUtf8("\xe2\x82z"), "\uFFFD\uFFFDz");
  // Cut off before its fourth byte, the sequence fails at F0, then at 9F and 98 in turn, which
  // gives three replacements.
  EXPECT_EQ(ToValidUtf8("\xf0\x9f\x98"), "\uFFFD\uFFFD\uFFFD");
}

}  // namespace
}  // namespace mmlgw::mmlp
