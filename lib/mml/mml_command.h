// One MML command as the operator typed it, plus what the dictionary made of it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace mmlgw::mmlp {

struct Param {
  std::string Name;
  std::string Value;
};

struct MmlCommand {
  // Filled by the parser.
  std::string Operation;
  std::string Object;
  std::vector<Param> Params;       // in the order typed
  std::vector<std::string> PaList;  // raw "name=value" texts, in the order typed
  // Filled by the alias step from the command dictionary.
  std::vector<std::string> AaList;                  // "passedName=passedValue"
  std::map<std::string, nlohmann::json> AaMap;     // passed name -> passed value
  std::map<std::string, nlohmann::json> NaMap;     // passed name -> typed value (request body)
  std::vector<std::string> AaUri;                   // passed values placed in the URI path
  std::vector<std::string> AaLoc;                   // "passedName=passedValue" for the query
  std::vector<std::string> AaLocNames;              // the typed name of each AaLoc entry
};

}  // namespace mmlgw::mmlp
