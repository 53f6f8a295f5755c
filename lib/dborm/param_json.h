// Decoding of mml_command.param_json, the command's list of parameter descriptions.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dborm/records.h"

namespace mmlgw::dborm {

// Decodes a JSON array of objects into descriptions. Empty text and JSON null give an empty list.
// Members are matched to fields by exact name first, else without regard to letter case; other
// members are ignored, a missing or null member is the empty text. Anything else (not JSON, not
// an array, an element that is not an object, a member value that is not a string) is an error.
std::expected<std::vector<MmlParamDesc>, std::string> DecodeParamJson(std::string_view text);

}  // namespace mmlgw::dborm
