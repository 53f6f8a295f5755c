#include "lib/render/json_decode.h"

#include <fmt/format.h>

#include <limits>

#include "lib/text/utf8.h"

namespace mmlgw::mmlp::jsondecode {
namespace {

std::string_view KindName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    case Json::value_t::null:
      return "null";
    default:
      return "number";
  }
}

// The member name with letter case folded away.
std::string FoldedName(std::string_view name) {
  std::string folded;
  while (!name.empty()) {
    const text::Utf8Char c = text::DecodeUtf8(name);
    char32_t ch = c.ch;
    if (ch >= U'A' && ch <= U'Z') ch = ch - U'A' + U'a';
    if (ch == U'\u212A') ch = U'k';  // Kelvin sign
    if (ch == U'\u017F') ch = U's';  // long s
    text::AppendUtf8(folded, ch);
    name.remove_prefix(c.size);
  }
  return folded;
}

}  // namespace

std::expected<Json, std::string> ParseDescription(std::string_view text, std::string_view record) {
  if (text.empty()) text = "{}";
  Json value;
  try {
    value = Json::parse(text::ToValidUtf8(text));
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!value.is_object() && !value.is_null()) return KindError(value, record, record);
  return value;
}

bool NameMatches(std::string_view key, std::string_view field) {
  return key == field || FoldedName(key) == FoldedName(field);
}

bool FillsField(const Json& object, std::string_view key, std::string_view field) {
  if (key == field) return true;
  if (!NameMatches(key, field)) return false;
  // Only reached for a name in another letter case, which descriptions seldom hold.
  if (object.contains(field)) return false;
  for (const auto& [name, value] : object.items()) {
    if (NameMatches(name, field)) return name == key;
  }
  return false;
}

std::unexpected<std::string> KindError(const Json& value, std::string_view path,
                                       std::string_view type) {
  return std::unexpected(
      fmt::format("json: cannot unmarshal {} into {} of type {}", KindName(value), path, type));
}

Result ReadText(const Json& value, std::string_view path, std::string& out) {
  if (value.is_null()) return {};
  if (!value.is_string()) return KindError(value, path, "string");
  out = value.get<std::string>();
  return {};
}

Result ReadInt64(const Json& value, std::string_view path, int64_t& out) {
  if (value.is_null()) return {};
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    out = value.get<int64_t>();
    return {};
  }
  if (value.is_number_unsigned() &&
      value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    out = static_cast<int64_t>(value.get<uint64_t>());
    return {};
  }
  return KindError(value, path, "int64");
}

Result ReadBool(const Json& value, std::string_view path, bool& out) {
  if (value.is_null()) return {};
  if (!value.is_boolean()) return KindError(value, path, "bool");
  out = value.get<bool>();
  return {};
}

Result ReadTextList(const Json& value, std::string_view path, std::vector<std::string>& out) {
  if (value.is_null()) return {};
  if (!value.is_array()) return KindError(value, path, "[]string");
  std::vector<std::string> list;
  for (const Json& element : value) {
    std::string text;
    if (auto r = ReadText(element, path, text); !r) return r;
    list.push_back(std::move(text));
  }
  out = std::move(list);
  return {};
}

nlohmann::json ToPlainJson(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      nlohmann::json object = nlohmann::json::object();
      for (const auto& [name, member] : value.items()) object[name] = ToPlainJson(member);
      return object;
    }
    case Json::value_t::array: {
      nlohmann::json array = nlohmann::json::array();
      for (const Json& element : value) array.push_back(ToPlainJson(element));
      return array;
    }
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return value.get<double>();
    default:
      return nullptr;
  }
}

}  // namespace mmlgw::mmlp::jsondecode
