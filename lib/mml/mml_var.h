// Per-session variables that an SSH shell hands to the MML engine with every command.
#pragma once

#include <string>

namespace mmlgw::mmlp {

struct MmlVar {
  std::string Version;
  std::string Output = "table";  // "table" or "json"
  std::string MmlHome;           // working directory of local commands
  std::string User;
  std::string Authorization;  // value of the Authorization header of API requests
  std::string HttpUri;        // base URI of the management system's HTTP API
  std::string UserAgent;
  std::string TagNE;
};

}  // namespace mmlgw::mmlp
