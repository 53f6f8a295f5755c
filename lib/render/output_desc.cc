/*
 * Turns a JSON output description into an MmlOutput and estimates the memory that one holds.
 * DecodeMmlOutput parses the text, then passes its members one by one to DecodeMember, which fills
 * the matching field or hands the column array down to DecodeColumns and DecodeColumn. The first
 * failing Result travels back up unchanged and ends the decoding, so a caller gets a full
 * description or an error text, never a half-filled one. HeldBytes works apart from this, on a
 * finished description.
 */
#include "lib/render/output_desc.h"

#include "lib/render/json_decode.h"

namespace mmlgw::mmlp {
namespace {

using jsondecode::FillsField;
using jsondecode::Json;
using jsondecode::Result;

Result DecodeColumn(const Json& json, ColOutput& col) {
  // A null column still keeps its place with default fields: [null, {"name":"id"}] gives two
  // columns.
  if (json.is_null()) return {};
  if (!json.is_object()) return jsondecode::KindError(json, "MmlOutput.cols", "ColOutput");
  for (const auto& [key, value] : json.items()) {
    // Stays a success when no name below matches, which is how unknown members are ignored.
    Result r;
    if (FillsField(json, key, "name")) {
      r = jsondecode::ReadText(value, "MmlOutput.cols.name", col.Name);
    } else if (FillsField(json, key, "display")) {
      r = jsondecode::ReadText(value, "MmlOutput.cols.display", col.Display);
    } else if (FillsField(json, key, "length")) {
      r = jsondecode::ReadInt64(value, "MmlOutput.cols.length", col.Length);
    } else if (FillsField(json, key, "Alias")) {
      r = jsondecode::ReadTextList(value, "MmlOutput.cols.Alias", col.Alias);
    }
    if (!r) return r;
  }
  return {};
}

Result DecodeColumns(const Json& json, std::vector<ColOutput>& cols) {
  if (json.is_null()) return {};
  if (!json.is_array()) return jsondecode::KindError(json, "MmlOutput.cols", "[]ColOutput");
  // Decoded aside and moved over at the end, so a bad column leaves `cols` as it was.
  std::vector<ColOutput> decoded(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (auto r = DecodeColumn(json[i], decoded[i]); !r) return r;
  }
  cols = std::move(decoded);
  return {};
}

Result DecodeMember(const Json& object, std::string_view key, const Json& value, MmlOutput& out) {
  struct TextField {
    std::string_view name;
    std::string MmlOutput::*field;
  };
  static constexpr TextField kTexts[] = {
      {"retFmt", &MmlOutput::RetFmt},           {"retMsg", &MmlOutput::RetMsg},
      {"errMsg", &MmlOutput::ErrMsg},           {"title", &MmlOutput::Title},
      {"alignmentM", &MmlOutput::AlignmentM},   {"alignmentSN", &MmlOutput::AlignmentSN},
      {"alignmentSV", &MmlOutput::AlignmentSV}, {"end", &MmlOutput::End},
  };
  // The whole object goes along with the key because an exactly spelled name takes precedence over
  // one differing in case.
  for (const TextField& text : kTexts) {
    if (FillsField(object, key, text.name)) {
      return jsondecode::ReadText(value, "MmlOutput." + std::string(text.name), out.*text.field);
    }
  }
  if (FillsField(object, key, "singleList")) {
    return jsondecode::ReadBool(value, "MmlOutput.singleList", out.SingleList);
  }
  if (FillsField(object, key, "sepSpaceNum")) {
    return jsondecode::ReadInt64(value, "MmlOutput.sepSpaceNum", out.SepSpaceNum);
  }
  if (FillsField(object, key, "cols")) return DecodeColumns(value, out.Cols);
  return {};
}

}  // namespace

std::expected<MmlOutput, std::string> DecodeMmlOutput(std::string_view json) {
  auto parsed = jsondecode::ParseDescription(json, "MmlOutput");
  if (!parsed) return std::unexpected(parsed.error());
  MmlOutput output;
  if (parsed->is_null()) return output;
  for (const auto& [key, value] : parsed->items()) {
    if (auto r = DecodeMember(*parsed, key, value, output); !r) return std::unexpected(r.error());
  }
  return output;
}

namespace {

// A text's heap block beyond the string object (short texts live inside it).
size_t HeapBytes(const std::string& text) {
  // An empty string's capacity is the room inside the object. Where that is 15, a capacity of 15
  // adds 0 and one of 30 adds 31, the terminating NUL included.
  return text.capacity() > std::string().capacity() ? text.capacity() + 1 : 0;
}

}  // namespace

size_t HeldBytes(const MmlOutput& output) {
  // Covers the string objects and vector headers too, so only their heap blocks are added below.
  size_t bytes = sizeof(MmlOutput);
  for (const std::string* text : {&output.RetFmt, &output.RetMsg, &output.ErrMsg, &output.Title,
                                  &output.AlignmentM, &output.AlignmentSN, &output.AlignmentSV,
                                  &output.End}) {
    bytes += HeapBytes(*text);
  }
  // Capacity, not size: reserved slots without a column take memory as well.
  bytes += output.Cols.capacity() * sizeof(ColOutput);
  for (const ColOutput& col : output.Cols) {
    bytes += HeapBytes(col.Name) + HeapBytes(col.Display);
    bytes += col.Alias.capacity() * sizeof(std::string);
    for (const std::string& alias : col.Alias) bytes += HeapBytes(alias);
  }
  return bytes;
}

}  // namespace mmlgw::mmlp
