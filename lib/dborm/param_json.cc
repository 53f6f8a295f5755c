/*
 * Turns JSON text into parameter descriptions, passing failures back as error text instead of
 * throwing. DecodeParamJson parses the text and walks the array, ReadDesc maps one element onto a
 * description, and ReadField fills one field from the member FindMember picks. The first error
 * ends the decoding, so a caller gets the whole list or none of it.
 */
#include "lib/dborm/param_json.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "lib/text/ascii_case.h"

namespace mmlgw::dborm {
namespace {

using Json = nlohmann::ordered_json;

// The member that fills field `name`: the exact name if present, else the first member whose
// name differs only in letter case.
const Json* FindMember(const Json& object, std::string_view name) {
  if (auto exact = object.find(name); exact != object.end()) return &*exact;
  // The ordered JSON type keeps members as written, so "first" means document order, not
  // alphabetical order.
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (text::EqualsIgnoringAsciiCase(it.key(), name)) return &it.value();
  }
  return nullptr;
}

std::expected<void, std::string> ReadField(const Json& object, size_t index, std::string_view name,
                                           std::string& field) {
  const Json* member = FindMember(object, name);
  // An exact member that is null still wins: {"Name": "x", "name": null} leaves the field
  // untouched instead of falling back to "x".
  if (member == nullptr || member->is_null()) return {};
  if (!member->is_string()) {
    return std::unexpected(fmt::format("param_json: element {} member {}: {} is not a string",
                                       index, name, member->type_name()));
  }
  field = member->get<std::string>();
  return {};
}

std::expected<MmlParamDesc, std::string> ReadDesc(const Json& element, size_t index) {
  MmlParamDesc desc;
  // A null element still takes a place in the list, so list positions match array positions.
  if (element.is_null()) return desc;
  if (!element.is_object()) {
    return std::unexpected(
        fmt::format("param_json: element {} is a {}, not an object", index, element.type_name()));
  }
  std::pair<std::string_view, std::string*> fields[] = {
      {"name", &desc.name},         {"alias", &desc.alias},     {"type", &desc.type},
      {"optional", &desc.optional}, {"apostr", &desc.apostr},   {"loc", &desc.loc},
      {"filter", &desc.filter},     {"display", &desc.display}, {"comment", &desc.comment},
  };
  for (auto& [name, field] : fields) {
    if (auto ok = ReadField(element, index, name, *field); !ok) return std::unexpected(ok.error());
  }
  return desc;
}

}  // namespace

std::expected<std::vector<MmlParamDesc>, std::string> DecodeParamJson(std::string_view text) {
  // Tested before parsing because the parser rejects empty input; a single space does reach it and
  // fails.
  if (text.empty()) return std::vector<MmlParamDesc>();
  Json document;
  try {
    document = Json::parse(text);
  } catch (const Json::exception& e) {
    return std::unexpected(fmt::format("param_json: {}", e.what()));
  }
  if (document.is_null()) return std::vector<MmlParamDesc>();
  if (!document.is_array()) {
    return std::unexpected(
        fmt::format("param_json: a {} where an array of objects belongs", document.type_name()));
  }
  std::vector<MmlParamDesc> list;
  list.reserve(document.size());
  for (size_t i = 0; i < document.size(); ++i) {
    // Errors count elements from zero: [{}, 7] reports element 1.
    auto desc = ReadDesc(document[i], i);
    if (!desc) return std::unexpected(desc.error());
    list.push_back(std::move(*desc));
  }
  return list;
}

}  // namespace mmlgw::dborm
