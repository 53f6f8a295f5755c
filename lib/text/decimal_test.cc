/*
 * Table-driven checks of both directions: a double taken apart into sign, digits and exponent, and
 * digits with an exponent laid out as plain text. The tables lean on the edges, such as signed
 * zero, the smallest and largest doubles, and each place the point can fall.
 */
#include "lib/text/decimal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>

namespace text {
namespace {

TEST(ShortestDecimal, DigitsAndExponentOfTheFirstDigit) {
  struct Case {
    double value;
    bool negative;
    const char* digits;
    int exponent;
  };
  // The largest double needs 17 digits, which fills the digit array. 9007199254740993 is 2^53 + 1,
  // which a double cannot hold, so the literal itself already rounds to ...992.
  const Case cases[] = {
      {0.0, false, "0", 0},
      {-0.0, true, "0", 0},
      {1.0, false, "1", 0},
      {1500.0, false, "15", 3},
      {-0.0015, true, "15", -3},
      {0.1, false, "1", -1},
      {1.0 / 3, false, "3333333333333333", -1},
      {5e-324, false, "5", -324},
      {std::numeric_limits<double>::max(), false, "17976931348623157", 308},
      {9007199254740993.0, false, "9007199254740992", 15},
  };
  for (const Case& c : cases) {
    const Decimal d = ShortestDecimal(c.value);
    EXPECT_EQ(d.negative, c.negative) << c.value;
    EXPECT_EQ(d.Digits(), c.digits) << c.value;
    EXPECT_EQ(d.exponent, c.exponent) << c.value;
  }
}

TEST(AppendPlainDecimal, PointAndZerosWhereTheExponentPutsThem) {
  struct Case {
    const char* digits;
    int exponent;
    const char* plain;
  };
  // "15" with exponent 1 is the boundary: the digits exactly fill the integer part, so no point
  // may appear.
  const Case cases[] = {
      {"0", 0, "0"},      {"15", 3, "1500"},    {"15", 1, "15"},          {"15", 0, "1.5"},
      {"15", -1, "0.15"}, {"15", -3, "0.0015"}, {"123456", 2, "123.456"},
  };
  for (const Case& c : cases) {
    std::string out = "x";  // appended, not replaced
    AppendPlainDecimal(c.digits, c.exponent, out);
    EXPECT_EQ(out, std::string("x") + c.plain) << c.digits << " " << c.exponent;
  }
}

}  // namespace
}  // namespace text
