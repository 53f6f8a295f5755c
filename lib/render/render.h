// Rendering an HTTP answer as the text an operator sees (a failure without an answer: see
// failure_line.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/net/http_answer.h"
#include "lib/render/outcome.h"
#include "lib/render/output_desc.h"

namespace mmlgw::mmlp {

struct RenderLimits {
  // The most bytes of re-indented JSON in "json" output mode; past it the text is the failure
  // line naming the limit. 0 or less: no limit.
  int64_t maxJsonOutputBytes = int64_t{16} << 20;
  // Table answers of the plain shape are read straight from their text (table_reader.h); false
  // decodes every answer first. The text is the same either way; only tests turn it off, to
  // hold the two side by side.
  bool readTablesDirectly = true;
};

// Never fails: every answer, good or bad, becomes text (possibly empty). `outputMode` is the
// session's output setting (MmlVar::Output): "json" shows the answer's JSON re-indented, any
// other text renders it by `output`. With an `outcome`, how the command ended is recorded there
// too: in "json" output mode only the HTTP status tells it.
std::string ParseOutputResponse(std::string_view outputMode, const MmlOutput& output,
                                const HttpAnswer& answer, const RenderLimits& limits = {},
                                CommandOutcome* outcome = nullptr);

// The line after a write operation: the first column's Display, " = ", the value text of the
// member of `data` it names ("<nil>" when absent) and "\n\n". Empty when `data` has no members
// (or is no object) or `output` has no columns.
std::string ParseDBOperOutput(const MmlOutput& output, const nlohmann::ordered_json& data);

}  // namespace mmlgw::mmlp
