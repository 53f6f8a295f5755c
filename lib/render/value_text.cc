/*
 * Turns decoded JSON values into the text shown in cells, and reads such text back as an integer
 * for alias lookup. Numbers of every JSON kind end in one decimal formatter, so an integer and a
 * double of equal value look the same; integers that a double holds exactly take a shorter way
 * there. Arrays and objects are written recursively into the caller's string. The Append*
 * functions add to what `out` already holds and do not clear it.
 */
#include "lib/render/value_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "lib/text/decimal.h"

namespace mmlgw::mmlp {
namespace {

// Exponent form is used when the decimal exponent of the first digit is outside [-4, 6).
constexpr int kMinPlainExponent = -4;
// The upper bound is exclusive: 999999 has exponent 5 and stays plain, 1000000 has exponent 6 and
// becomes 1e+06. At the lower end 0.0001 is plain and 0.00001 becomes 1e-05.
constexpr int kMaxPlainExponent = 6;

// A finite number from its shortest round-trip digits (no sign, no trailing zero but for zero
// itself) and the decimal exponent of the first one.
void AppendDecimal(bool negative, std::string_view digits, int exponent, std::string& out) {
  if (negative) out += '-';
  if (exponent < kMinPlainExponent || exponent >= kMaxPlainExponent) {
    // Digits "15" with exponent 6 give 1.5e+06; a single digit gets no point. `digits` must not be
    // empty, as front() is read unchecked.
    out += digits.front();
    if (digits.size() > 1) {
      out += '.';
      out.append(digits.substr(1));
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    // The exponent has at least two digits, hence the zero before a single one.
    if (magnitude < 10) out += '0';
    char buf[8];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, magnitude).ptr);
    return;
  }
  text::AppendPlainDecimal(digits, exponent, out);
}

// Every integer up to this magnitude is a double of its own, so its digits less trailing zeros
// are the double's shortest round-trip digits: any decimal with fewer digits is another such
// integer, so another double.
constexpr uint64_t kMaxExactInteger = uint64_t{1} << 53;

// `magnitude` is at most kMaxExactInteger.
void AppendExactInteger(bool negative, uint64_t magnitude, std::string& out) {
  char buf[24];
  std::string_view digits(buf, std::to_chars(buf, buf + sizeof buf, magnitude).ptr);
  // The exponent has to be taken before the zeros are cut: 1200 has exponent 3 and then digits
  // "12". The size check in the loop keeps the one digit of 0.
  const int exponent = static_cast<int>(digits.size()) - 1;
  while (digits.size() > 1 && digits.back() == '0') digits.remove_suffix(1);
  AppendDecimal(negative, digits, exponent, out);
}

}  // namespace

// NaN and the infinities have no decimal digits, so they are answered before the conversion.
void AppendNumberText(double value, std::string& out) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
    return;
  }
  const text::Decimal decimal = text::ShortestDecimal(value);
  AppendDecimal(decimal.negative, decimal.Digits(), decimal.exponent, out);
}

void AppendInt64Text(int64_t value, std::string& out) {
  // Subtracting in unsigned arithmetic also works for the smallest int64_t, whose negation would
  // overflow as a signed number; it gives 2^63.
  const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : value;
  // Beyond 2^53 the value is rounded to a double first, so neighbours can share a text:
  // 9007199254740993 shows as 9.007199254740992e+15.
  if (magnitude > kMaxExactInteger) return AppendNumberText(static_cast<double>(value), out);
  AppendExactInteger(value < 0, magnitude, out);
}

void AppendUint64Text(uint64_t value, std::string& out) {
  if (value > kMaxExactInteger) return AppendNumberText(static_cast<double>(value), out);
  AppendExactInteger(false, value, out);
}

std::string NumberText(double value) {
  std::string out;
  AppendNumberText(value, out);
  return out;
}

// Strings are added without quotes or escapes, also inside arrays and objects, so the text cannot
// be parsed back into the value.
void AppendValueText(const AnswerJson& value, std::string& out) {
  switch (value.type()) {
    case AnswerJson::value_t::string:
      out += value.get_ref<const std::string&>();
      return;
    case AnswerJson::value_t::number_integer:
      AppendInt64Text(value.get<int64_t>(), out);
      return;
    case AnswerJson::value_t::number_unsigned:
      AppendUint64Text(value.get<uint64_t>(), out);
      return;
    case AnswerJson::value_t::number_float:
      AppendNumberText(value.get<double>(), out);
      return;
    case AnswerJson::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    // Elements are separated by one space: [1,"a",null] gives [1 a <nil>], and an empty array
    // gives [].
    case AnswerJson::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ' ';
        first = false;
        AppendValueText(element, out);
      }
      out += ']';
      return;
    }
    case AnswerJson::value_t::object: {
      // Sorting pointers leaves the const value untouched and copies no member. Names are ordered
      // by their bytes, so the text does not depend on the answer's order: {"b":1,"a":[2]} gives
      // map[a:[2] b:1].
      std::vector<const AnswerJson::object_t::value_type*> members;
      members.reserve(value.size());
      for (const auto& member : value.get_ref<const AnswerJson::object_t&>()) {
        members.push_back(&member);
      }
      std::sort(members.begin(), members.end(),
                [](const auto* a, const auto* b) { return a->first < b->first; });
      out += "map[";
      bool first = true;
      for (const auto* member : members) {
        if (!first) out += ' ';
        first = false;
        out += member->first;
        out += ':';
        AppendValueText(member->second, out);
      }
      out += ']';
      return;
    }
    case AnswerJson::value_t::binary:
    case AnswerJson::value_t::discarded:
    case AnswerJson::value_t::null:
      out += kNilText;
      return;
  }
  // Reached just for a type outside the enumeration; every value has some text.
  out += kNilText;
}

std::string ValueText(const AnswerJson& value) {
  std::string out;
  AppendValueText(value, out);
  return out;
}

// The pointer leads into `object` and is valid no longer than that member. A member holding null
// is found and gives a pointer to it; nullptr means an absent name or a value that is no object.
const AnswerJson* FindMember(const AnswerJson& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  for (const auto& member : object.get_ref<const AnswerJson::object_t&>()) {
    if (member.first == name) return &member.second;
  }
  return nullptr;
}

// An absent member and one that is null give the same text.
std::string MemberValueText(const AnswerJson& object, std::string_view name) {
  const AnswerJson* member = FindMember(object, name);
  return member ? ValueText(*member) : std::string(kNilText);
}

// Gives 0 for text that is not a whole decimal integer, such as "", "-", "<nil>" or "1.5". The
// number 1000000 also gives 0, because its text is 1e+06.
int64_t IntegerOfValueText(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    digits.remove_prefix(1);
  }
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  // from_chars takes a leading minus but no plus.
  std::string_view number = text.front() == '+' ? digits : text;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Digits too many for int64_t give 0 as well, not the nearest limit.
  if (ec != std::errc() || end != number.data() + number.size()) return 0;
  return value;
}

// The article is part of the name, so that it fits straight into an error text such as "row 2 is a
// number, not an object".
std::string_view KindName(const AnswerJson& value) {
  switch (value.type()) {
    case AnswerJson::value_t::object:
      return "an object";
    case AnswerJson::value_t::array:
      return "an array";
    case AnswerJson::value_t::string:
      return "a string";
    case AnswerJson::value_t::boolean:
      return "a boolean";
    case AnswerJson::value_t::number_integer:
    case AnswerJson::value_t::number_unsigned:
    case AnswerJson::value_t::number_float:
      return "a number";
    case AnswerJson::value_t::null:
      return "null";
    default:
      return "an unknown value";
  }
}

}  // namespace mmlgw::mmlp
