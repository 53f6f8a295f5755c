// A finite double as its shortest round-trip decimal digits: what every number text is made of,
// the ones shown on a terminal and the ones written as JSON alike, whatever form each then takes.
//
// Pure functions; any thread may call.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

struct Decimal {
  bool negative = false;
  char digits[17] = {};  // significant digits, no trailing zero but for zero itself ("0")
  size_t count = 0;
  int exponent = 0;  // the decimal exponent of the first digit

  std::string_view Digits() const { return {digits, count}; }
};

// `value` must be finite. -0.0 is negative, with the digit "0".
Decimal ShortestDecimal(double value);

// The plain form, no sign, of the number whose significant digits are `digits` and whose first
// digit has the decimal exponent `exponent`: "1500", "1.5", "0.0015".
void AppendPlainDecimal(std::string_view digits, int exponent, std::string& out);

}  // namespace text
