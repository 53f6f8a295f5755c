/*
 * Splits a double into sign, digits and exponent by parsing the scientific text std::to_chars
 * writes, and lays digits out around a decimal point. The two halves share only the digits and the
 * first digit's exponent; the sign stays with the caller.
 */
#include "lib/text/decimal.h"

#include <charconv>
#include <system_error>

namespace text {

Decimal ShortestDecimal(double value) {
  // Shortest round-trip digits in scientific form, e.g. "-1.234567e+06" or "5e-01"; 64 bytes
  // hold any double's.
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  Decimal decimal;
  std::string_view scientific(buffer, ec == std::errc() ? end - buffer : 0);
  if (scientific.starts_with('-')) {
    decimal.negative = true;
    scientific.remove_prefix(1);
  }
  // 1500.0 arrives here as "1.5e+03": the digits before the 'e' become "15", the exponent 3.
  const size_t e = scientific.find('e');
  for (char c : scientific.substr(0, e)) {
    if (c != '.' && decimal.count < sizeof decimal.digits) decimal.digits[decimal.count++] = c;
  }
  if (decimal.count == 0) decimal.digits[decimal.count++] = '0';
  if (e != std::string_view::npos) {
    std::string_view exponent = scientific.substr(e + 1);
    // std::from_chars takes a minus sign but no plus; with the '+' left in, it would parse nothing
    // and the exponent would stay 0.
    if (exponent.starts_with('+')) exponent.remove_prefix(1);
    std::from_chars(exponent.data(), exponent.data() + exponent.size(), decimal.exponent);
  }
  return decimal;
}

void AppendPlainDecimal(std::string_view digits, int exponent, std::string& out) {
  if (exponent < 0) {
    out += "0.";
    // "15" with exponent -3 gets two zeros after the point: "0.0015".
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out.append(digits);
    return;
  }
  const size_t integerDigits = static_cast<size_t>(exponent) + 1;
  // "15" with exponent 3 needs four integer digits, so two zeros follow; at equal length neither
  // zeros nor a point are added.
  if (digits.size() <= integerDigits) {
    out.append(digits);
    out.append(integerDigits - digits.size(), '0');
  } else {
    out.append(digits.substr(0, integerDigits));
    out += '.';
    out.append(digits.substr(integerDigits));
  }
}

}  // namespace text
