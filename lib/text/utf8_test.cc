#include "lib/text/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace text {
namespace {

TEST(DecodeUtf8, ValidAndInvalidSequences) {
  struct Case {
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
  for (const Case& c : cases) {
    const Utf8Char got = DecodeUtf8(c.bytes);
    EXPECT_EQ(got.ch, c.ch) << c.bytes;
    EXPECT_EQ(got.size, c.size) << c.bytes;
    EXPECT_EQ(got.valid(), c.valid) << c.bytes;
  }
}

// Text read in pieces waits for more only where more bytes could still give a character: a
// prefix that no continuation can mend is invalid at once, or the reader would hold back what
// the bytes after it say.
TEST(DecodeUtf8, CutOffSequencesAreIncompleteOnlyWhileTheyCanStillBeMended) {
  struct Case {
    std::string bytes;
    Utf8Status status;
  };
  const Case cases[] = {
      {"\xc3", Utf8Status::kIncomplete},
      {"\xe2", Utf8Status::kIncomplete},
      {"\xe2\x82", Utf8Status::kIncomplete},
      {"\xf0\x9f\x98", Utf8Status::kIncomplete},
      {"\xf4\x8f", Utf8Status::kIncomplete},
      {"\xe0\x80", Utf8Status::kInvalid},   // only an overlong form can follow
      {"\xed\xa0", Utf8Status::kInvalid},   // only a surrogate can follow
      {"\xf0\x8f", Utf8Status::kInvalid},   // overlong
      {"\xf4\x90", Utf8Status::kInvalid},   // above U+10FFFF
      {"\xe2\x82z", Utf8Status::kInvalid},  // the sequence was broken off, not cut off
      {"\xc0", Utf8Status::kInvalid},       // never a lead byte
  };
  for (const Case& c : cases) {
    const Utf8Char got = DecodeUtf8(c.bytes);
    EXPECT_EQ(got.status, c.status) << c.bytes;
    EXPECT_EQ(got.ch, kReplacementChar) << c.bytes;
    EXPECT_EQ(got.size, 1u) << c.bytes;
  }
}

TEST(IsValidUtf8, RefusesWhatTheDecoderCallsBad) {
  EXPECT_TRUE(IsValidUtf8("abc \xe4\xb8\xad"));
  EXPECT_FALSE(IsValidUtf8("\xc0\xaf"));      // overlong
  EXPECT_FALSE(IsValidUtf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(IsValidUtf8("\xe4\xb8"));      // cut short
}

TEST(ToValidUtf8, EachBadByteBecomesOneReplacementCharacter) {
  EXPECT_EQ(ToValidUtf8("ok \xc3\xa9"), "ok \xc3\xa9");
  EXPECT_EQ(ToValidUtf8("\xe2\x82z"), "\uFFFD\uFFFDz");
  EXPECT_EQ(ToValidUtf8("\xf0\x9f\x98"), "\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(ToValidUtf8("a\xff"
                        "b\xe4\xb8"),
            "a\xef\xbf\xbd"
            "b\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(ToValidUtf8("\xf0\x9f\x98\x80"), "\xf0\x9f\x98\x80");
}

TEST(AppendUtf8, WritesAsManyBytesAsUtf8SizeSaysAndDecodesBack) {
  for (char32_t ch :
       {U'\0', U'\x7f', U'\x80', U'\u07ff', U'\u0800', U'\uffff', U'\U00010000', U'\U0010FFFF'}) {
    std::string out;
    AppendUtf8(out, ch);
    EXPECT_EQ(out.size(), Utf8Size(ch)) << static_cast<uint32_t>(ch);
    const Utf8Char back = DecodeUtf8(out);
    EXPECT_TRUE(back.valid()) << static_cast<uint32_t>(ch);
    EXPECT_EQ(back.ch, ch);
  }
}

}  // namespace
}  // namespace text
