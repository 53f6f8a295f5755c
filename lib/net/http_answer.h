// The answer of one HTTP API call as the HTTP client hands it to the renderer.
#pragma once

#include <string>

namespace mmlgw::mmlp {

struct HttpAnswer {
  int StatusCode = 0;  // 0 when there was no answer
  std::string Status;  // "200 OK" as the status line gave it
  std::string Body;
};

}  // namespace mmlgw::mmlp
