// The request-body description stored as JSON in mml_http_map.input.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mmlgw::mmlp {

struct ColInput {
  std::string Name;
  std::string Alias;   // not used
  std::string Type;    // not used
  int64_t Length = 0;  // not used, but must be an integer in the JSON
  nlohmann::json Value;  // any JSON value; absent is null
};

struct MmlInput {
  std::string BodyFmt;   // "putdb" (any case) selects the object form, else the list form
  std::string BodyKey;   // the single member of the body's top-level object
  std::string CallFunc;  // local handler that replaces a PUT, e.g. "RunShellCommand"
  std::vector<ColInput> Cols;
};

std::expected<MmlInput, std::string> DecodeMmlInput(std::string_view json);

}  // namespace mmlgw::mmlp
