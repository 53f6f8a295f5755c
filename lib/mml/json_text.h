// Compact JSON text in the one spelling the management system's HTTP API is sent: members in
// ascending byte order of their names, "<", ">" and "&" escaped so the text is safe inside
// HTML, U+2028 and U+2029 escaped for JavaScript, invalid UTF-8 bytes written as \ufffd, and
// every number as the shortest decimal that reads back as the same double.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace mmlgw::mmlp {

// Fails only for a value JSON cannot hold (NaN, an infinity, binary data).
std::expected<std::string, std::string> MarshalJson(const nlohmann::json& value);

// The number spelling of MarshalJson: plain decimal from 1e-6 up to below 1e21 (1000, 1.5,
// 12345678901234567000, 0.000001), else exponent form (1e+21, 1e-7, 1.5e-10).
std::expected<std::string, std::string> JsonNumberText(double value);

// Appends `text` as a quoted JSON string with the escapes described above.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace mmlgw::mmlp
