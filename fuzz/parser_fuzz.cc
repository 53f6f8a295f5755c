// ParseMMLCommand on any line, against an in-memory dictionary that knows a few commands with
// parameter descriptions of every kind and accepts any other command without descriptions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "lib/mml/parser.h"
#include "lib/testutil/test_dictionary.h"

namespace {

using mmlgw::dborm::MmlCommand;
using mmlgw::dborm::MmlParamDesc;

MmlParamDesc Desc(std::string name, std::string alias, std::string type, std::string apostr,
                  std::string loc, std::string filter = "") {
  MmlParamDesc d;
  d.name = std::move(name);
  d.alias = std::move(alias);
  d.type = std::move(type);
  d.apostr = std::move(apostr);
  d.loc = std::move(loc);
  d.filter = std::move(filter);
  return d;
}

const mmlgw::testutil::TestDictionary& Dictionary() {
  static const auto* dictionary = [] {
    auto* d = new mmlgw::testutil::TestDictionary(/*acceptAll=*/true);
    MmlCommand get;
    get.Operation = "get";
    get.Object = "item";
    get.ParamJson = {Desc("id", "itemId", "int", "true", "true"),
                     Desc("name", "", "string", "false", "false"),
                     Desc("filter", "f", "json", "", "", "true"),
                     Desc("list", "l", "array", "true", "query")};
    d->AddCommand(get);
    MmlCommand set = get;
    set.Operation = "set";
    set.ParamJson.push_back(Desc("state", "st", "bool", "false", "body"));
    d->AddCommand(set);
    return d;
  }();
  return *dictionary;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  std::vector<mmlgw::mmlp::MmlCommand> commands;
  const auto result = mmlgw::mmlp::ParseMMLCommand(line, commands, Dictionary());
  if (!result && result.error() != mmlgw::mmlp::kInvalidFormat) std::abort();
  // Every accepted command has one name=value pair per raw parameter text.
  for (const auto& command : commands) {
    if (result && command.Params.size() != command.PaList.size()) std::abort();
  }
  mmlgw::mmlp::splitByComma(line);
  mmlgw::mmlp::splitByColon(line);
  return 0;
}
