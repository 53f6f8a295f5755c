#include "lib/mml/completion.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "lib/mml/parser.h"

namespace mmlgw::mmlp {
namespace {

// Parameter descriptions name only the members that matter to a case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

dborm::MmlCommandEntry Row(std::string op, std::string object, std::string display,
                           std::vector<dborm::MmlParamDesc> params = {}) {
  nlohmann::json json = nlohmann::json::array();
  for (const dborm::MmlParamDesc& p : params) {
    json.push_back({{"name", p.name}, {"alias", p.alias}, {"type", p.type},
                    {"optional", p.optional}, {"filter", p.filter}, {"display", p.display}});
  }
  return {std::move(op), std::move(object), std::move(display), json.dump()};
}

CommandIndex Index() {
  return CommandIndex({
      Row("LST", "BOARD", "List boards"),
      Row("LST", "CELL", "List cells",
          {{.name = "CELLID", .alias = "cell_id", .type = "int", .optional = "true"},
           {.name = "NAME", .alias = "name", .type = "string", .filter = "a|b"},
           {.name = "NAMESPACE", .type = "string"}}),
      Row("DSP", "BOARD", "Display one board", {{.name = "ID", .alias = "boardId"}}),
      Row("lst", "board", "a second row of a pair: never seen"),
      Row("LOAD", "PATCH", "Load a patch"),
      {"LOAD", "BROKEN", "parameters that do not decode", "{not json"},
      Row("", "EMPTY", "no operation: left out"),
  });
}

// The candidates, each with what follows it when alone, joined by "|".
std::string Words(const Completion& c) {
  std::string text;
  for (const CompletionWord& w : c.words) text += (text.empty() ? "" : "|") + w.text + w.append;
  return text;
}

TEST(CommandIndex, CompletesByPlaceInTheCommand) {
  struct Case {
    std::string before;
    std::string words;
    size_t start = 0;  // checked when there are words
  };
  const CommandIndex index = Index();
  const std::vector<Case> cases = {
      {"", "DSP |LOAD |LST |exit|hello|help|quit|time", 0},
      {"l", "LOAD |LST ", 0},
      {"  he", "hello|help", 2},
      {"Lst b", "BOARD ", 4},  // operations and objects in any case
      {"LST ", "BOARD |CELL ", 4},
      {"LST  C", "CELL ", 5},
      {"LST CELL:", "CELLID=|NAME=|NAMESPACE=", 9},  // names, not the aliases sent to the API
      {"LST CELL:CELLID=1, NA", "NAME=|NAMESPACE=", 19},
      {"LST CELL:na", ""},              // names match exactly, as the alias step's do
      {"LST CELL:NAME=", ""},           // a value: nothing
      {"LST CELL:NAME=\"x,", ""},       // a comma inside quotes is value text
      {"LST BOARD;DSP B", "BOARD ", 14},  // after ";" a new command begins
      {"LST CELL:NAME=\"x;DSP B", "BOARD ", 21},  // a ";" separates inside quotes too, as the
      {"LST CELL:NAME=[x ; DSP B", "BOARD ", 23},  // parser cuts there before reading values
      {"LST BOARD C", ""},              // a third word: nothing
      {"NOPE ", ""},
      {"NOPE X:", ""},
  };
  for (const Case& c : cases) {
    const Completion got = index.Complete(c.before);
    EXPECT_EQ(Words(got), c.words) << c.before;
    if (!c.words.empty()) {
      EXPECT_EQ(got.start, c.start) << c.before;
    }
  }
}

TEST(CommandIndex, ACommaAfterAValueSeparatesWhereTheParserCutsAtIt) {
  struct Case {
    std::string value;
    bool separates;
  };
  const CommandIndex index = Index();
  const std::vector<Case> cases = {
      {"'x'", true},   {"'x", false}, {"\"x'", true},  // either quote closes the other kind
      {"[x", false},   {"[x]", true}, {"[x'", true},   // a quote closes the bracket
      {"{[x]", false}, {"x]", true},                   // a stray "]" closes nothing
  };
  for (const Case& c : cases) {
    const bool parserCuts = splitByComma(c.value + ",").size() > splitByComma(c.value).size();
    EXPECT_EQ(parserCuts, c.separates) << c.value;
    const bool offersNames = !index.Complete("LST CELL:NAME=" + c.value + ",").words.empty();
    EXPECT_EQ(offersNames, c.separates) << c.value;
  }
}

TEST(CommandIndex, HelpByPlaceInTheCommand) {
  const CommandIndex index = Index();
  EXPECT_EQ(index.Help("  "),
            "Built-in words:\n"
            "exit                  time                  set mml paging=on\n"
            "hello                 dsp variables         set mml paging=off\n"
            "help                  set mml output=json\n"
            "quit                  set mml output=table\n"
            "Operations:\n"
            "DSP   LOAD  LST\n");
  EXPECT_EQ(index.Help("lst"),
            "Objects of LST:\n"
            "  BOARD  List boards\n"
            "  CELL   List cells\n");
  EXPECT_EQ(index.Help("DSP BOARD;LST CELL:CELLID=1,"),
            "LST CELL: List cells\n"
            "Parameters:\n"
            "  CELLID (cell_id)  int  optional\n"
            "  NAME (name)  string  values: a|b\n"
            "  NAMESPACE  string\n");
  // After a parameter's "=": that parameter alone, named exactly (blanks around the name aside).
  const std::string name = "LST CELL: List cells\nParameter:\n  NAME (name)  string  values: a|b\n";
  EXPECT_EQ(index.Help("LST CELL:CELLID=1,NAME="), name);
  EXPECT_EQ(index.Help("LST CELL:CELLID=1, NAME = "), name);
  EXPECT_EQ(index.Help("LST CELL:NAMESPACE=x,NAME="), name);
  EXPECT_EQ(index.Help("LST CELL:na="),
            "LST CELL: List cells\n"
            "No parameter na\n"
            "Parameters:\n"
            "  CELLID (cell_id)  int  optional\n"
            "  NAME (name)  string  values: a|b\n"
            "  NAMESPACE  string\n");
  EXPECT_EQ(index.Help("LOAD PATCH:X="),
            "LOAD PATCH: Load a patch\nNo parameter X\nNo parameters\n");
  EXPECT_EQ(index.Help("LOAD PATCH"), "LOAD PATCH: Load a patch\nNo parameters\n");
  EXPECT_EQ(index.Help("LOAD BROKEN"), "LOAD BROKEN: parameters that do not decode\nNo parameters\n");
  EXPECT_EQ(index.Complete("LOAD BROKEN:").words.size(), 0u);
  EXPECT_EQ(index.Help("NOPE"), "No operation NOPE\n");
  EXPECT_EQ(index.Help("LST NOPE "), "No command LST NOPE\n");
}

TEST(InValue, FromAfterTheEqualsSignToTheNextSeparator) {
  struct Case {
    std::string before;
    bool inValue;
  };
  const std::vector<Case> cases = {
      {"", false},
      {"LST", false},
      {"LST CELL", false},
      {"LST CELL ", false},
      {"LST CELL:", false},
      {"LST CELL:NAME", false},
      {"LST CELL:NAME=", false},  // the value has not begun: help on NAME there
      {"LST CELL:NAME= ", false},
      {"LST CELL:NAME=a", true},
      {"LST CELL:NAME=a b ", true},
      {"LST CELL:NAME=a=b", true},
      {"LST CELL:NAME=a,", false},
      {"LST CELL:NAME=a, CELLID", false},
      {"LST CELL:NAME=a,CELLID=", false},
      {"LST CELL:NAME=a:b", true},  // a second ":" does not end the value
      {"LST CELL:NAME=\"", true},
      {"LST CELL:NAME='a,b", true},
      {"LST CELL:NAME=\"a\"", true},  // closed, and still the value until a ","
      {"LST CELL:NAME={", true},
      {"LST CELL:NAME={a,b", true},
      {"LST CELL:NAME={a,{b}", true},
      {"LST CELL:NAME={a},", false},
      {"LST CELL:NAME=[a]", true},
      {"LST 'a", true},  // quotes are text wherever they stand
      {"LST CELL:NAME=a;", false},  // a new command, as the parser cuts the line
      {"LST CELL:NAME=\"a;LST CELL:", false},
      {"LST CELL:NAME=a;LST CELL:NAME=b", true},
  };
  ValueScanner shared;  // asked in turn, as a shell asks: the line grows, and changes
  for (const Case& c : cases) {
    EXPECT_EQ(InValue(c.before), c.inValue) << c.before;
    EXPECT_EQ(shared.InValue(c.before), c.inValue) << c.before << " (after the one before)";
  }
  for (auto it = std::rbegin(cases); it != std::rend(cases); ++it) {
    EXPECT_EQ(shared.InValue(it->before), it->inValue) << it->before << " (backwards)";
  }
}

TEST(CommandIndex, HelpListsOperationsInEightyColumnsByCells) {
  // The widest name, "CFG参数", is seven cells (nine bytes): columns nine cells apart, eight of
  // them would fit a line, so nine names take two lines.
  std::vector<dborm::MmlCommandEntry> rows;
  for (const char* op : {"ADD", "CFG参数", "DISPLAY", "EXECUTE", "LST", "MONITOR", "RESTART",
                         "SUSPEND", "VERSION"}) {
    rows.push_back(Row(op, "BOARD", ""));
  }
  const std::string help = CommandIndex(std::move(rows)).Help("");
  const std::string operations = help.substr(help.find("Operations:\n"));
  EXPECT_EQ(operations,
            "Operations:\n"
            "ADD      DISPLAY  LST      RESTART  VERSION\n"
            "CFG参数  EXECUTE  MONITOR  SUSPEND\n");
}

}  // namespace
}  // namespace mmlgw::mmlp
