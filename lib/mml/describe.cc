#include "lib/mml/describe.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace mmlgw::mmlp {
namespace {

std::string MapText(const std::map<std::string, nlohmann::json>& map) {
  std::string text = "map[";
  bool first = true;
  for (const auto& [name, value] : map) {
    if (!first) text += ' ';
    first = false;
    text += name + ":" + (value.is_string() ? value.get<std::string>() : value.dump());
  }
  return text + "]";
}

}  // namespace

std::string DescribeCommand(const MmlCommand& command) {
  std::string params;
  for (const Param& param : command.Params) {
    if (!params.empty()) params += ' ';
    params += "{" + param.Name + " " + param.Value + "}";
  }
  return fmt::format(
      "{{Operation:{} Object:{} Params:[{}] PaList:[{}] AaList:[{}] AaMap:{} "
      "NaMap:{} AaUri:[{}] AaLoc:[{}]}}",
      command.Operation, command.Object, params, fmt::join(command.PaList, " "),
      fmt::join(command.AaList, " "), MapText(command.AaMap), MapText(command.NaMap),
      fmt::join(command.AaUri, " "), fmt::join(command.AaLoc, " "));
}

std::string DescribeHttpMap(const dborm::MmlHttpMap& row) {
  return fmt::format(
      "{{ID:{} NeType:{} Operation:{} Object:{} Method:{} URI:{} ExtUri:{} ParamTag:{} "
      "Params:{} Input:{} Output:{}}}",
      row.ID, row.NeType, row.Operation, row.Object, row.Method, row.URI, row.ExtUri, row.ParamTag,
      row.Params, row.Input, row.Output);
}

std::string DescribeInput(const MmlInput& input) {
  std::string cols;
  for (const ColInput& col : input.Cols) {
    if (!cols.empty()) cols += ' ';
    cols += fmt::format("{{Name:{} Alias:{} Type:{} Length:{} Value:{}}}", col.Name, col.Alias,
                        col.Type, col.Length, col.Value.dump());
  }
  return fmt::format("{{BodyFmt:{} BodyKey:{} CallFunc:{} Cols:[{}]}}", input.BodyFmt,
                     input.BodyKey, input.CallFunc, cols);
}

std::string DescribeOutput(const MmlOutput& output) {
  std::string cols;
  for (const ColOutput& col : output.Cols) {
    if (!cols.empty()) cols += ' ';
    cols += fmt::format("{{Name:{} Display:{} Length:{} Alias:[{}]}}", col.Name, col.Display,
                        col.Length, fmt::join(col.Alias, " "));
  }
  return fmt::format(
      "{{RetFmt:{} RetMsg:{} ErrMsg:{} Title:{} SingleList:{} SepSpaceNum:{} AlignmentM:{} "
      "AlignmentSN:{} AlignmentSV:{} Cols:[{}] End:{}}}",
      output.RetFmt, output.RetMsg, output.ErrMsg, output.Title, output.SingleList,
      output.SepSpaceNum, output.AlignmentM, output.AlignmentSN, output.AlignmentSV, cols,
      output.End);
}

}  // namespace mmlgw::mmlp
