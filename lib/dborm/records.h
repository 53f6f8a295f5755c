// Rows of the management system's tables that the gateway reads.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace mmlgw::dborm {

// One element of mml_command.param_json: a parameter that the command knows.
struct MmlParamDesc {
  std::string name;
  std::string alias;
  std::string type;
  std::string optional;
  std::string apostr;
  std::string loc;
  std::string filter;
  std::string display;
  std::string comment;
};

// A row of mml_command (the command dictionary).
struct MmlCommand {
  int64_t ID = 0;
  std::string NeType;
  std::string Category;
  std::string CatDisplay;
  std::string Operation;
  std::string Object;
  std::string MmlDisplay;
  std::vector<MmlParamDesc> ParamJson;  // decoded while the row is read
};

// What completion and help read of a row of mml_command: the parameter descriptions stay JSON
// text until a command's parameters are wanted (DecodeParamJson), which keeps reading a large
// dictionary fast.
struct MmlCommandEntry {
  std::string Operation;
  std::string Object;
  std::string MmlDisplay;
  std::string ParamJson;
};

// A row of mml_http_map: how a command is carried out over HTTP.
struct MmlHttpMap {
  int64_t ID = 0;
  std::string NeType;
  std::string Operation;
  std::string Object;
  std::string Method;
  std::string URI;
  std::string ExtUri;
  std::string ParamTag;
  std::string Params;
  std::string Input;   // JSON text of the request-body description
  std::string Output;  // JSON text of the output description
};

// A command's row of mml_command with what was found for its row of mml_http_map.
struct MmlCommandRows {
  MmlCommand command;
  std::expected<std::optional<MmlHttpMap>, std::string> map;
};

// A row of session (an operator's login session).
struct Session {
  int64_t Id = 0;
  std::string AccountId;
  std::string Name;
  std::string Host;
  std::string AccessToken;
  uint32_t Expires = 0;
  std::string Status;
  std::string ShakeTime;   // "YYYY-MM-DD hh:mm:ss" in local time, empty when null
  std::string LogoutTime;  // likewise
  std::string LoginTime;   // not a column
};

}  // namespace mmlgw::dborm
