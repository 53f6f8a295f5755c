// The text and the whole number that every renderer makes of a decoded JSON value.
//
// Answers are decoded into nlohmann::ordered_json so that "the first member" means the first
// member in the order of the body. Numbers are always shown from their double value, also when
// the body spelled them as (large) integers.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace mmlgw::mmlp {

using AnswerJson = nlohmann::ordered_json;

// The text of null and of an absent member.
inline constexpr std::string_view kNilText = "<nil>";

// Texts bare; numbers as their double in the shortest round-trip digits, in exponent form
// ("1e+06", "1.234567e+06", "1e-05") below 1e-4 and from 1e6; "true"/"false"; "<nil>" for null;
// "[a b]" for arrays; "map[a:x b:1]" for objects, members in ascending byte order of names.
std::string ValueText(const AnswerJson& value);
void AppendValueText(const AnswerJson& value, std::string& out);

// The value text of `object`'s member `name`; "<nil>" when it is absent (or `object` is no
// object).
std::string MemberValueText(const AnswerJson& object, std::string_view name);

// The member `name` of `object`, or nullptr when it is absent or `object` is no object.
const AnswerJson* FindMember(const AnswerJson& object, std::string_view name);

// The text of a double as ValueText shows a JSON number.
std::string NumberText(double value);
void AppendNumberText(double value, std::string& out);
// The text of the integer's double, as above: large integers show rounded to it. Faster than
// converting first, for the integers most answers are made of.
void AppendInt64Text(int64_t value, std::string& out);
void AppendUint64Text(uint64_t value, std::string& out);

// A decimal integer with an optional leading sign; every other text (empty, "4x", "1e+06", out
// of the int64 range) gives 0.
int64_t IntegerOfValueText(std::string_view text);

// Short name of a value's JSON kind for messages: "an object", "an array", "a string", ...
std::string_view KindName(const AnswerJson& value);

}  // namespace mmlgw::mmlp
