#include "lib/text/ascii_case.h"

#include <gtest/gtest.h>

namespace text {
namespace {

// Bytes of UTF-8 letters must pass unchanged: lowering them one by one, as a single-byte locale
// would, breaks the characters they belong to.
TEST(AsciiLower, ChangesOnlyAsciiLetters) {
  EXPECT_EQ(AsciiLower("GetNF-01_Z@["), "getnf-01_z@[");
  EXPECT_EQ(AsciiLower("\xC3\x89TAT \xCE\xA3"), "\xC3\x89tat \xCE\xA3");  // "ÉTAT Σ"
  EXPECT_EQ(AsciiLower(std::string_view("A\0B", 3)), std::string_view("a\0b", 3));
}

TEST(EqualsIgnoringAsciiCase, Cases) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"SQL", "sql", true},
      {"sQl", "SqL", true},
      {"", "", true},
      {"SQL", "SQ", false},
      {"SQL", "SQL ", false},
      {"\xE2\x84\xAA", "k", false},     // the Kelvin sign is no ASCII letter
      {"\xC3\x89", "\xC3\xA9", false},  // nor is "É"
      {std::string_view("a\0b", 3), std::string_view("A\0c", 3), false},  // past a NUL byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
}

}  // namespace
}  // namespace text
