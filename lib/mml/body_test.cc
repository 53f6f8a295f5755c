#include "lib/mml/body.h"

#include <gtest/gtest.h>

#include <cmath>

#include "lib/mml/parser.h"
#include "lib/testutil/test_dictionary.h"

namespace mmlgw::mmlp {
namespace {

using testutil::TestDictionary;

// Parameter descriptions name only the members that matter to a case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

MmlCommand Recognised(std::map<std::string, nlohmann::json> naMap) {
  MmlCommand command;
  command.NaMap = std::move(naMap);
  return command;
}

MmlInput Input(std::string bodyFmt, std::string bodyKey, std::vector<ColInput> cols = {}) {
  return MmlInput{std::move(bodyFmt), std::move(bodyKey), "", std::move(cols)};
}

ColInput Column(std::string name, nlohmann::json value) {
  ColInput col;
  col.Name = std::move(name);
  col.Value = std::move(value);
  return col;
}

struct BodyCase {
  std::string title;
  MmlInput input;
  std::map<std::string, nlohmann::json> naMap;
  std::string body;
};

class Bodies : public ::testing::TestWithParam<BodyCase> {};

TEST_P(Bodies, AreWrittenByteForByte) {
  MmlCommand command = Recognised(GetParam().naMap);
  EXPECT_EQ(ParseInputBody(GetParam().input, command), GetParam().body);
}

const std::map<std::string, nlohmann::json> kItem = {{"itemId", "7"}, {"label", "a b"}};

INSTANTIATE_TEST_SUITE_P(
    Forms, Bodies,
    ::testing::Values(
        BodyCase{"ListForm", Input("", "data"), kItem,
                 R"({"data":[{"itemId":"7","label":"a b"}]})"},
        BodyCase{"ObjectForm", Input("putdb", "data", {Column("state", 1.0)}), kItem,
                 R"({"data":{"itemId":"7","label":"a b","state":1}})"},
        BodyCase{"PutDBInCapitals", Input("PutDB", "data"), kItem,
                 R"({"data":{"itemId":"7","label":"a b"}})"},
        BodyCase{"PostdbIsListForm", Input("postdb", "data", {Column("state", 1.0)}), kItem,
                 R"({"data":[{"itemId":"7","label":"a b"}]})"},
        BodyCase{"PutIsListForm", Input("put", "data"), kItem,
                 R"({"data":[{"itemId":"7","label":"a b"}]})"},
        BodyCase{"NoParametersList", Input("", "data"), {}, R"({"data":[{}]})"},
        BodyCase{"NoParametersObject", Input("putdb", "data"), {}, R"({"data":{}})"},
        BodyCase{"EmptyBodyKey", Input("", ""), {}, R"({"":[{}]})"},
        BodyCase{"ColumnOverridesTypedValue", Input("putdb", "d", {Column("label", "fixed")}),
                 kItem, R"({"d":{"itemId":"7","label":"fixed"}})"},
        BodyCase{"ListFormKeepsTypedValue", Input("", "d", {Column("label", "fixed")}), kItem,
                 R"({"d":[{"itemId":"7","label":"a b"}]})"},
        BodyCase{"LaterColumnWins",
                 Input("putdb", "d", {Column("s", "first"), Column("s", "second")}),
                 {},
                 R"({"d":{"s":"second"}})"},
        BodyCase{"ColumnWithoutValueIsNull",
                 Input("putdb", "d", {Column("none", nullptr)}),
                 {},
                 R"({"d":{"none":null}})"},
        BodyCase{"NumbersPassThroughDouble",
                 Input("putdb", "d",
                       {Column("big", 12345678901234567890.0), Column("f", 1.50), Column("e", 1e21),
                        Column("t", 1e-7)}),
                 {},
                 R"({"d":{"big":12345678901234567000,"e":1e+21,"f":1.5,"t":1e-7}})"},
        BodyCase{"ColumnKinds",
                 Input("putdb", "d",
                       {Column("o", nlohmann::json::parse(R"({"z":[true,false],"a":null})"))}),
                 {},
                 R"({"d":{"o":{"a":null,"z":[true,false]}}})"},
        BodyCase{"EscapedTexts",
                 Input("", "d"),
                 {{"<n>", "a&b\u2028\xff"}},
                 R"({"d":[{"\u003cn\u003e":"a\u0026b\u2028\ufffd"}]})"}),
    [](const auto& info) { return info.param.title; });

TEST(ParseInputBody, ObjectFormAddsTheColumnsToNaMap) {
  MmlCommand command = Recognised(kItem);
  ParseInputBody(Input("putdb", "d", {Column("state", 1.0)}), command);
  EXPECT_EQ(command.NaMap.at("state"), 1.0);

  MmlCommand listCommand = Recognised(kItem);
  ParseInputBody(Input("", "d", {Column("state", 1.0)}), listCommand);
  EXPECT_EQ(listCommand.NaMap.count("state"), 0u);
}

TEST(ParseInputBody, ValueJsonCannotHoldGivesTheEmptyBody) {
  MmlCommand command;
  EXPECT_EQ(ParseInputBody(Input("putdb", "d", {Column("x", std::nan(""))}), command), "");
}

TEST(ParseInputBody, MembersInByteOrderWhateverTheTypedOrder) {
  TestDictionary dictionary;
  dborm::MmlCommand row;
  row.Operation = "set";
  row.Object = "item";
  row.ParamJson = {{.name = "z"}, {.name = "B"}, {.name = "a", .alias = "_a"}};
  dictionary.AddCommand(row);
  std::vector<MmlCommand> commands;
  ASSERT_TRUE(ParseMMLCommand("set item:z=1,a=2,B=3", commands, dictionary));
  ASSERT_EQ(commands.size(), 1u);
  const MmlInput input = Input("", "data");
  EXPECT_EQ(ParseInputBody(input, commands[0]), R"({"data":[{"B":"3","_a":"2","z":"1"}]})");
}

}  // namespace
}  // namespace mmlgw::mmlp
