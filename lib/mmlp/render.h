// Rendering an HTTP answer (or a failure) as the text an operator sees.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/mmlp/mml_var.h"
#include "lib/mmlp/output_desc.h"

namespace mmlgw::mmlp {

struct HttpAnswer {
  int StatusCode = 0;  // 0 when there was no answer
  std::string Status;  // "200 OK" as the status line gave it
  std::string Body;
};

// Never fails: every answer, good or bad, becomes text (possibly empty).
std::string ParseOutputResponse(const MmlVar& mmlVar, const MmlOutput& output,
                                const HttpAnswer& answer);

// "RetCode = -1 operation failed: <text>\n\n".
std::string ParseErrorOutput(std::string_view text);

}  // namespace mmlgw::mmlp
