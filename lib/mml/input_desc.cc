#include "lib/mml/input_desc.h"

#include "lib/render/json_decode.h"

namespace mmlgw::mmlp {
namespace {

using jsondecode::FillsField;
using jsondecode::Json;
using jsondecode::Result;

Result DecodeColumn(const Json& json, ColInput& col) {
  if (json.is_null()) return {};
  if (!json.is_object()) return jsondecode::KindError(json, "MmlInput.cols", "ColInput");
  for (const auto& [key, value] : json.items()) {
    Result r;
    if (FillsField(json, key, "name")) {
      r = jsondecode::ReadText(value, "MmlInput.cols.name", col.Name);
    } else if (FillsField(json, key, "Alias")) {
      r = jsondecode::ReadText(value, "MmlInput.cols.Alias", col.Alias);
    } else if (FillsField(json, key, "type")) {
      r = jsondecode::ReadText(value, "MmlInput.cols.type", col.Type);
    } else if (FillsField(json, key, "length")) {
      r = jsondecode::ReadInt64(value, "MmlInput.cols.length", col.Length);
    } else if (FillsField(json, key, "value")) {
      col.Value = jsondecode::ToPlainJson(value);
    }
    if (!r) return r;
  }
  return {};
}

Result DecodeColumns(const Json& json, std::vector<ColInput>& cols) {
  if (json.is_null()) return {};
  if (!json.is_array()) return jsondecode::KindError(json, "MmlInput.cols", "[]ColInput");
  std::vector<ColInput> decoded(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (auto r = DecodeColumn(json[i], decoded[i]); !r) return r;
  }
  cols = std::move(decoded);
  return {};
}

Result DecodeMember(const Json& object, std::string_view key, const Json& value, MmlInput& out) {
  if (FillsField(object, key, "bodyFmt"))
    return jsondecode::ReadText(value, "MmlInput.bodyFmt", out.BodyFmt);
  if (FillsField(object, key, "bodyKey"))
    return jsondecode::ReadText(value, "MmlInput.bodyKey", out.BodyKey);
  if (FillsField(object, key, "callFunc")) {
    return jsondecode::ReadText(value, "MmlInput.callFunc", out.CallFunc);
  }
  if (FillsField(object, key, "cols")) return DecodeColumns(value, out.Cols);
  return {};
}

}  // namespace

std::expected<MmlInput, std::string> DecodeMmlInput(std::string_view json) {
  auto parsed = jsondecode::ParseDescription(json, "MmlInput");
  if (!parsed) return std::unexpected(parsed.error());
  MmlInput input;
  if (parsed->is_null()) return input;
  for (const auto& [key, value] : parsed->items()) {
    if (auto r = DecodeMember(*parsed, key, value, input); !r) return std::unexpected(r.error());
  }
  return input;
}

}  // namespace mmlgw::mmlp
