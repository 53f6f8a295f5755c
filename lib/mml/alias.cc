#include <fmt/format.h>

#include "lib/log/log.h"
#include "lib/mml/parser.h"

namespace mmlgw::mmlp {
namespace {

// Texts of the debug and trace lines, built only when those lines are written: each parameter
// would otherwise format every description of its command for nothing.
std::string ParamText(const Param& param) {
  return fmt::format("{{{} {}}}", param.Name, param.Value);
}

std::string DescText(const dborm::MmlParamDesc& d) {
  return fmt::format("{{{} {} {} {} {} {} {} {} {}}}", d.name, d.alias, d.type, d.optional,
                     d.apostr, d.loc, d.filter, d.display, d.comment);
}

std::string RowText(const dborm::MmlCommand& row) {
  std::vector<std::string> descs;
  for (const auto& d : row.ParamJson) descs.push_back(DescText(d));
  return fmt::format("{{{} {} {} {} {} {} {} [{}]}}", row.ID, row.NeType, row.Category,
                     row.CatDisplay, row.Operation, row.Object, row.MmlDisplay,
                     fmt::join(descs, " "));
}

std::string MapText(const std::map<std::string, nlohmann::json>& map) {
  std::vector<std::string> entries;
  for (const auto& [name, value] : map) {
    const std::string text =
        value.is_string() ? value.get<std::string>()
                          : value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    entries.push_back(name + ":" + text);
  }
  return fmt::format("map[{}]", fmt::join(entries, " "));
}

// The value in single quotes, its own single quotes written twice, as SQL texts are written.
std::string Apostrophized(std::string_view value) {
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'') quoted += '\'';
    quoted += c;
  }
  quoted += '\'';
  return quoted;
}

}  // namespace

std::expected<void, std::string> ParseMMLAlias(MmlCommand& command, const Dictionary& dictionary,
                                               std::stop_token stop) {
  const auto row = dictionary.GetMmlCommand(command.Operation, command.Object, std::move(stop));
  if (!row) {
    log::Error("Failed to GetMmlCommand:", row.error());
    return std::unexpected(row.error());
  }
  if (!row->has_value()) {
    log::Error("Not found mml map");
    return std::unexpected(std::string("Not found mml map"));
  }
  const dborm::MmlCommand& entry = **row;
  if (log::DebugOn()) log::Debug("mml command:", RowText(entry));

  std::map<std::string, nlohmann::json> aaMap;
  std::map<std::string, nlohmann::json> naMap;
  for (const Param& param : command.Params) {
    if (log::TraceOn()) log::Trace("pn:", ParamText(param));
    for (const dborm::MmlParamDesc& desc : entry.ParamJson) {
      if (log::TraceOn()) log::Trace("param:", DescText(desc));
      if (desc.name != param.Name) continue;
      const std::string& passedName = desc.alias.empty() ? desc.name : desc.alias;
      const std::string passedValue =
          desc.apostr == "true" ? Apostrophized(param.Value) : param.Value;
      const std::string assignment = passedName + "=" + passedValue;
      aaMap[passedName] = desc.type == "int" ? param.Value : passedValue;
      naMap[passedName] = param.Value;
      if (desc.loc.empty() || desc.loc == "true") {
        command.AaLoc.push_back(assignment);
        command.AaLocNames.push_back(param.Name);
        command.AaUri.push_back(passedValue);
      }
      command.AaList.push_back(assignment);
      break;
    }
  }
  command.AaMap = std::move(aaMap);
  command.NaMap = std::move(naMap);
  if (log::TraceOn()) {
    log::Trace("mml.AaMap:", MapText(command.AaMap));
    log::Trace("mml.NaMap:", MapText(command.NaMap));
    log::Trace("mml.AaList:", fmt::format("[{}]", fmt::join(command.AaList, " ")));
  }
  return {};
}

}  // namespace mmlgw::mmlp
