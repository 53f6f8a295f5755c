#include "lib/mmlp/json_text.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "lib/text/utf8.h"

namespace mmlgw::mmlp {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendEscape(std::string& out, char32_t ch) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(ch >> shift) & 0xF];
}

// Plain decimal of the value whose significant digits are `digits` and whose first digit has
// the decimal exponent `exponent`.
std::string FixedText(std::string_view digits, int exponent) {
  const int count = static_cast<int>(digits.size());
  if (exponent >= count - 1) return std::string(digits) + std::string(exponent - count + 1, '0');
  if (exponent >= 0) {
    return std::string(digits.substr(0, exponent + 1)) + "." +
           std::string(digits.substr(exponent + 1));
  }
  return "0." + std::string(-exponent - 1, '0') + std::string(digits);
}

std::expected<void, std::string> AppendValue(std::string& out, const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
      out += "null";
      return {};
    case Type::boolean:
      out += value.get<bool>() ? "true" : "false";
      return {};
    case Type::string:
      AppendJsonString(out, value.get_ref<const std::string&>());
      return {};
    case Type::number_integer:
    case Type::number_unsigned:
    case Type::number_float: {
      // Numbers travel as doubles, so a large integer loses its low digits here on purpose.
      auto text = JsonNumberText(value.get<double>());
      if (!text) return std::unexpected(text.error());
      out += *text;
      return {};
    }
    case Type::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        if (auto r = AppendValue(out, element); !r) return r;
      }
      out += ']';
      return {};
    }
    case Type::object: {
      // nlohmann::json keeps members in a std::map<std::string>, whose order is the byte
      // order of the names (char_traits compares as unsigned char).
      out += '{';
      bool first = true;
      for (const auto& [name, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        AppendJsonString(out, name);
        out += ':';
        if (auto r = AppendValue(out, member); !r) return r;
      }
      out += '}';
      return {};
    }
    // Binary data ends up here, having no JSON form.
    default:
      return std::unexpected(std::string("json: unsupported type: ") + value.type_name());
  }
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    const text::Utf8Char c = text::DecodeUtf8(text);
    if (!c.valid()) {
      out += "\\ufffd";
    } else {
      switch (c.ch) {
        case U'"':
          out += "\\\"";
          break;
        case U'\\':
          out += "\\\\";
          break;
        case U'\b':
          out += "\\b";
          break;
        case U'\f':
          out += "\\f";
          break;
        case U'\n':
          out += "\\n";
          break;
        case U'\r':
          out += "\\r";
          break;
        case U'\t':
          out += "\\t";
          break;
        case U'<':
        case U'>':
        case U'&':
        case U'\u2028':
        case U'\u2029':
          AppendEscape(out, c.ch);
          break;
        default:
          if (c.ch < 0x20) {
            AppendEscape(out, c.ch);
          } else {
            out.append(text.substr(0, c.size));
          }
      }
    }
    text.remove_prefix(c.size);
  }
  out += '"';
}

std::expected<std::string, std::string> JsonNumberText(double value) {
  if (!std::isfinite(value)) {
    return std::unexpected(fmt::format("json: unsupported value: {}", value));
  }
  // Shortest round-trip digits come from to_chars in scientific form: "-d.ddde+XX".
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc()) return std::unexpected(std::string("json: cannot format number"));
  std::string scientific(buffer, end);

  const double magnitude = std::fabs(value);
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    // Negative exponents keep no leading zero: 1e-07 is written 1e-7.
    const std::size_t n = scientific.size();
    if (n >= 4 && scientific[n - 4] == 'e' && scientific[n - 3] == '-' &&
        scientific[n - 2] == '0') {
      scientific.erase(n - 2, 1);
    }
    return scientific;
  }

  std::string_view rest = scientific;
  std::string text;
  if (rest.front() == '-') {
    text += '-';
    rest.remove_prefix(1);
  }
  const std::size_t e = rest.find('e');
  std::string digits;
  for (char c : rest.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  const std::string_view exponentText = rest.substr(e + 1);
  std::from_chars(exponentText.data() + (exponentText.front() == '+' ? 1 : 0),
                  exponentText.data() + exponentText.size(), exponent);
  return text + FixedText(digits, exponent);
}

std::expected<std::string, std::string> MarshalJson(const nlohmann::json& value) {
  std::string out;
  if (auto r = AppendValue(out, value); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace mmlgw::mmlp
