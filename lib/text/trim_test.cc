#include "lib/text/trim.h"

#include <gtest/gtest.h>

#include <string>

namespace text {
namespace {

using namespace std::string_literals;

TEST(TrimUnicodeSpaceTest, RemovesAsciiAndUnicodeSpaceAtBothEnds) {
  EXPECT_EQ(TrimUnicodeSpace(" \t\r\n time \v\f"), "time");
  EXPECT_EQ(TrimUnicodeSpace("\xc2\xa0time\xe3\x80\x80"), "time");  // no-break, ideographic space
  EXPECT_EQ(TrimUnicodeSpace("a b"), "a b");
  EXPECT_EQ(TrimUnicodeSpace("   "), "");
  EXPECT_EQ(TrimUnicodeSpace("time\xc2"), "time\xc2");  // a cut UTF-8 sequence is no space
  EXPECT_EQ(TrimUnicodeSpace("\0time"s), "\0time"s);
}

// Every White_Space character beyond ASCII, at each end; the three-byte ones share their first
// byte with characters that are not space, and U+200B (zero width space) is not White_Space.
TEST(TrimUnicodeSpaceTest, KnowsEachSpaceByItsWholeSequence) {
  for (const char* space : {"\u0085", "\u00a0", "\u1680", "\u2000", "\u200a", "\u2028", "\u2029",
                            "\u202f", "\u205f", "\u3000"}) {
    EXPECT_EQ(TrimUnicodeSpace(space + "x"s + space + space), "x") << space;
  }
  EXPECT_EQ(TrimUnicodeSpace("\u200bx\u200b"), "\u200bx\u200b");
  EXPECT_EQ(TrimUnicodeSpace("\u2030x\u2027"), "\u2030x\u2027");
  // Only a well-formed sequence is a character: an overlong form of " " is no space, and a stray
  // continuation byte ends the trimming where it stands.
  EXPECT_EQ(TrimUnicodeSpace("\xc0\xa0x\xe0\x80\xa0"), "\xc0\xa0x\xe0\x80\xa0");
  EXPECT_EQ(TrimUnicodeSpace(" x\xa0 "), "x\xa0");
}

TEST(TrimAsciiTest, Cases) {
  EXPECT_EQ(TrimAscii(" \t\n\v\f\ra b\r\n"), "a b");
  EXPECT_EQ(TrimAscii(" \ta\t ", " "), "\ta\t");
  EXPECT_EQ(TrimAscii("\u00a0a\u3000"), "\u00a0a\u3000");
  EXPECT_EQ(TrimAscii(" \r\n "), "");
  EXPECT_EQ(TrimAscii(""), "");
  EXPECT_EQ(TrimAsciiRight(" a \r\n"), " a");
  EXPECT_EQ(TrimAsciiRight("\v\f"), "");
}

}  // namespace
}  // namespace text
