// The output description stored as JSON in mml_http_map.output: how an answer is shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace mmlgw::mmlp {

struct ColOutput {
  std::string Name;     // member of a row object
  std::string Display;  // column heading / list name
  int64_t Length = 0;   // width in bytes (raised to the width of Display when rendering)
  std::vector<std::string> Alias;  // value labels by integer position
};

struct MmlOutput {
  std::string RetFmt;
  std::string RetMsg;
  std::string ErrMsg;
  std::string Title;
  bool SingleList = false;
  int64_t SepSpaceNum = 0;
  std::string AlignmentM;
  std::string AlignmentSN;
  std::string AlignmentSV;
  std::vector<ColOutput> Cols;
  std::string End;
};

// Decodes the JSON text (member names matched exactly first, then ignoring letter case; unknown
// members ignored; a member of the wrong JSON kind is an error naming it).
std::expected<MmlOutput, std::string> DecodeMmlOutput(std::string_view json);

// About how much memory a decoded description holds, itself included: what keeping it costs.
size_t HeldBytes(const MmlOutput& output);

}  // namespace mmlgw::mmlp
