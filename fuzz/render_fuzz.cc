// ParseOutputResponse with a random output description and a random answer.
//
// Input: one flags byte, the output description (JSON text) up to the first NUL byte, then the
// answer body. Flags: bit 0 json mode, bits 1-3 the status code, bits 4-7 a preset retFmt used
// when the description does not decode.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/mmlp/output_desc.h"
#include "lib/mmlp/render.h"

namespace {

using mmlgw::mmlp::ColOutput;
using mmlgw::mmlp::MmlOutput;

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
  mmlgw::mmlp::MmlVar var;
  var.Output = (flags & 1) ? "json" : "table";
  const int status = kStatus[(flags >> 1) & 7];
  mmlgw::mmlp::HttpAnswer answer{status, std::to_string(status) + " Reason", std::string(body)};
  mmlgw::mmlp::ParseOutputResponse(var, output, answer);
  mmlgw::mmlp::ParseErrorOutput(body);
  return 0;
}
