#include "lib/mml/json_text.h"

#include <fmt/format.h>

#include <cmath>
#include <string>

#include "lib/text/decimal.h"
#include "lib/text/utf8.h"

namespace mmlgw::mmlp {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendEscape(std::string& out, char32_t ch) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(ch >> shift) & 0xF];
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
  const text::Decimal decimal = text::ShortestDecimal(value);
  std::string out;
  if (decimal.negative) out += '-';
  const double magnitude = std::fabs(value);
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    // "d.ddde+XX", a negative exponent with no leading zero: 1e-07 is written 1e-7.
    const std::string_view digits = decimal.Digits();
    out += digits.front();
    if (digits.size() > 1) {
      out += '.';
      out.append(digits.substr(1));
    }
    out += decimal.exponent < 0 ? "e-" : "e+";
    out += std::to_string(decimal.exponent < 0 ? -decimal.exponent : decimal.exponent);
    return out;
  }
  text::AppendPlainDecimal(decimal.Digits(), decimal.exponent, out);
  return out;
}

std::expected<std::string, std::string> MarshalJson(const nlohmann::json& value) {
  std::string out;
  if (auto r = AppendValue(out, value); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace mmlgw::mmlp
