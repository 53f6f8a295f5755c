#include "lib/mml/body.h"

#include <fmt/format.h>

#include "lib/log/log.h"
#include "lib/mml/json_text.h"
#include "lib/text/ascii_case.h"

namespace mmlgw::mmlp {
namespace {

nlohmann::json MapObject(const std::map<std::string, nlohmann::json>& map) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [name, value] : map) object[name] = value;
  return object;
}

// nlohmann's own text, for log lines only; bad UTF-8 must not make it throw.
std::string LogText(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ColumnText(const ColInput& col) {
  return fmt::format("{{{} {} {} {} {}}}", col.Name, col.Alias, col.Type, col.Length,
                     LogText(col.Value));
}

}  // namespace

std::string ParseInputBody(const MmlInput& input, MmlCommand& command) {
  const bool trace = log::TraceOn();
  if (trace) {
    log::Trace("mml.NaMap:", LogText(MapObject(command.NaMap)));
    log::Trace("mml.AaMap:", LogText(MapObject(command.AaMap)));
  }
  nlohmann::json body = nlohmann::json::object();
  if (text::AsciiLower(input.BodyFmt) == "putdb") {
    for (const ColInput& col : input.Cols) {
      if (trace) log::Trace("icol:", ColumnText(col));
      command.NaMap[col.Name] = col.Value;
    }
    body[input.BodyKey] = MapObject(command.NaMap);
  } else {
    body[input.BodyKey] = nlohmann::json::array({MapObject(command.NaMap)});
  }
  auto text = MarshalJson(body);
  if (!text) {
    log::Error("Failed to marshal:", text.error());
    text = std::string();
  }
  if (trace) log::Trace("inputBody:", LogText(body));
  log::Trace("body:", *text);
  return *text;
}

}  // namespace mmlgw::mmlp
