// ParseOutputResponse with a random output description and a random answer, each answer also
// through the general path alone, which must show it exactly as the direct table reader did.
//
// Input: one flags byte, the output description (JSON text) up to the first NUL byte, then the
// answer body, whose first bytes also make the status reason. Flags: bit 0 json mode, bits 1-3
// the status code, bit 4 a JSON-mode budget of the body's size, bits 4-7 a preset retFmt used
// when the description does not decode.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/render/failure_line.h"
#include "lib/render/output_desc.h"
#include "lib/render/render.h"
#include "lib/text/safe_text.h"

namespace {

using mmlgw::mmlp::ColOutput;
using mmlgw::mmlp::MmlOutput;

// The status line and the title's lines around the JSON text in JSON mode, or a failure line.
constexpr size_t kMostAroundTheJson = 256;

MmlOutput Preset(uint8_t which) {
  static constexpr std::array<const char*, 8> kFormats = {"getdb", "getnf", "putdb", "deletedb",
                                                          "postdb", "status", "", "GetNF"};
  MmlOutput output;
  output.RetFmt = kFormats[which % kFormats.size()];
  output.RetMsg = "RetCode = %d  operation succeeded\n\n";
  output.ErrMsg = "RetCode = %d  operation failed: %s\n\n";
  output.Title = "Items";
  output.SingleList = which & 8;
  output.SepSpaceNum = which & 3;
  output.Cols = {ColOutput{"id", "ID", 4, {}}, ColOutput{"name", "Name", 0, {}},
                 ColOutput{"role", "Role", -3, {"none", "admin", "ops"}}};
  output.End = "(Number of results = %d)\n";
  return output;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr std::array<int, 8> kStatus = {200, 201, 202, 204, 400, 404, 500, 0};
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t nul = rest.find('\0');
  const std::string_view desc = rest.substr(0, nul);
  const std::string_view body = nul == std::string_view::npos ? "" : rest.substr(nul + 1);

  auto decoded = mmlgw::mmlp::DecodeMmlOutput(desc);
  const MmlOutput output = decoded ? *decoded : Preset(flags >> 4);
  const std::string_view mode = (flags & 1) ? "json" : "table";
  const int status = kStatus[(flags >> 1) & 7];
  // The reason phrase is outside text as well: the first bytes of the body stand in for it.
  mmlgw::mmlp::HttpAnswer answer{status, std::to_string(status) + " " +
                                             std::string(body.substr(0, 8)),
                                 std::string(body)};
  // A small budget half of the time, so that JSON mode meets it.
  const int64_t budget = (flags & 0x10) ? static_cast<int64_t>(body.size()) : 0;
  mmlgw::mmlp::CommandOutcome outcome;
  const std::string text = mmlgw::mmlp::ParseOutputResponse(
      mode, output, answer, {.maxJsonOutputBytes = budget}, &outcome);
  // Table answers of the plain shape are read straight from their text: exactly as the general
  // path, which decodes them first, would have shown and recorded them.
  mmlgw::mmlp::CommandOutcome general_outcome;
  const std::string general = mmlgw::mmlp::ParseOutputResponse(
      mode, output, answer, {.maxJsonOutputBytes = budget, .readTablesDirectly = false},
      &general_outcome);
  if (text != general || outcome.failed != general_outcome.failed ||
      outcome.retCode != general_outcome.retCode) {
    std::abort();
  }
  // Nothing of the answer reaches a terminal raw, and the description's own texts are no excuse.
  if (!text::IsTerminalSafe(text)) std::abort();
  // Within the budget, give or take the lines around the JSON text, and what the safe forms
  // add (at most three bytes for one: a C1 character's two become six).
  const size_t most = 3 * (static_cast<size_t>(budget) + kMostAroundTheJson + 2 * output.Title.size());
  if (mode == "json" && budget > 0 && text.size() > most) std::abort();
  mmlgw::mmlp::ParseErrorOutput(body);

  // The safe forms themselves: safe, stable, and one line for a log.
  const std::string safe = text::TerminalSafe(body);
  if (!text::IsTerminalSafe(safe) || text::TerminalSafe(safe) != safe) std::abort();
  if (text::IsTerminalSafe(body) != (safe == body)) std::abort();
  const std::string line = text::LogLineSafe(body);
  if (!text::IsLogLineSafe(line) || line.find_first_of("\r\n") != std::string::npos) std::abort();
  return 0;
}
