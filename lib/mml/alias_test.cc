#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/mml/parser.h"
#include "lib/testutil/test_dictionary.h"

namespace mmlgw::mmlp {
namespace {

using testutil::TestDictionary;

// Parameter descriptions name only the members that matter to a case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using Desc = dborm::MmlParamDesc;

MmlCommand Typed(std::vector<Param> params) {
  MmlCommand command;
  command.Operation = "set";
  command.Object = "item";
  command.Params = std::move(params);
  return command;
}

TestDictionary DictionaryWith(std::vector<Desc> descs) {
  TestDictionary dictionary;
  dborm::MmlCommand row;
  row.Operation = "set";
  row.Object = "item";
  row.ParamJson = std::move(descs);
  dictionary.AddCommand(row);
  return dictionary;
}

TEST(ParseMMLAlias, WorkedExample) {
  const auto dictionary = DictionaryWith({
      {.name = "id", .alias = "itemId", .apostr = "false", .loc = "true"},
      {.name = "label", .alias = "", .apostr = "true", .loc = "false"},
      {.name = "size", .type = "int", .apostr = "true", .loc = "true"},
  });
  MmlCommand command = Typed({{"label", "a b"}, {"id", "7"}, {"size", "3"}, {"colour", "red"}});
  ASSERT_TRUE(ParseMMLAlias(command, dictionary));
  EXPECT_THAT(command.AaList, ElementsAre("label='a b'", "itemId=7", "size='3'"));
  EXPECT_THAT(command.AaLoc, ElementsAre("itemId=7", "size='3'"));
  EXPECT_THAT(command.AaUri, ElementsAre("7", "'3'"));
  EXPECT_THAT(command.AaMap,
              UnorderedElementsAre(Pair("label", "'a b'"), Pair("itemId", "7"), Pair("size", "3")));
  EXPECT_THAT(command.NaMap,
              UnorderedElementsAre(Pair("label", "a b"), Pair("itemId", "7"), Pair("size", "3")));
  for (const auto& [name, value] : command.NaMap) EXPECT_TRUE(value.is_string()) << name;
}

struct AliasCase {
  std::string title;
  std::vector<Desc> descs;
  std::vector<Param> params;
  std::vector<std::string> aaList;
  std::vector<std::string> aaLoc;
  std::vector<std::string> aaUri;
  std::map<std::string, nlohmann::json> aaMap;
  std::map<std::string, nlohmann::json> naMap;
};

class Aliases : public ::testing::TestWithParam<AliasCase> {};

TEST_P(Aliases, FillTheFiveFields) {
  const AliasCase& c = GetParam();
  const auto dictionary = DictionaryWith(c.descs);
  MmlCommand command = Typed(c.params);
  ASSERT_TRUE(ParseMMLAlias(command, dictionary));
  EXPECT_THAT(command.AaList, ElementsAreArray(c.aaList));
  EXPECT_THAT(command.AaLoc, ElementsAreArray(c.aaLoc));
  EXPECT_THAT(command.AaUri, ElementsAreArray(c.aaUri));
  EXPECT_EQ(command.AaMap, c.aaMap);
  EXPECT_EQ(command.NaMap, c.naMap);
}

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, Aliases,
    ::testing::Values(AliasCase{"NoDescriptions", {}, {{"id", "7"}}, {}, {}, {}, {}, {}},
                      AliasCase{"TypedTwiceLaterWinsInMaps",
                                {{.name = "id"}},
                                {{"id", "1"}, {"id", "2"}},
                                {"id=1", "id=2"},
                                {"id=1", "id=2"},
                                {"1", "2"},
                                {{"id", "2"}},
                                {{"id", "2"}}},
                      AliasCase{"FirstOfTwoSameNamedDescriptions",
                                {{.name = "id", .alias = "first", .loc = "x"},
                                 {.name = "id", .alias = "second"}},
                                {{"id", "1"}},
                                {"first=1"},
                                {},
                                {},
                                {{"first", "1"}},
                                {{"first", "1"}}},
                      AliasCase{"LetterCaseAndLeadingSpaceCount",
                                {{.name = "id"}},
                                {{"ID", "1"}, {" id", "2"}},
                                {},
                                {},
                                {},
                                {},
                                {}},
                      AliasCase{"ApostrDoublesQuotes",
                                {{.name = "who", .apostr = "true"}},
                                {{"who", "O'Brien"}},
                                {"who='O''Brien'"},
                                {"who='O''Brien'"},
                                {"'O''Brien'"},
                                {{"who", "'O''Brien'"}},
                                {{"who", "O'Brien"}}},
                      AliasCase{"AlreadyQuotedIsQuotedAgain",
                                {{.name = "who", .apostr = "true"}},
                                {{"who", "'x'"}},
                                {"who='''x'''"},
                                {"who='''x'''"},
                                {"'''x'''"},
                                {{"who", "'''x'''"}},
                                {{"who", "'x'"}}},
                      AliasCase{"ApostrOnlyExactTrue",
                                {{.name = "a", .apostr = "TRUE"}, {.name = "b", .apostr = "yes"}},
                                {{"a", "1"}, {"b", "2"}},
                                {"a=1", "b=2"},
                                {"a=1", "b=2"},
                                {"1", "2"},
                                {{"a", "1"}, {"b", "2"}},
                                {{"a", "1"}, {"b", "2"}}},
                      AliasCase{"IntKeepsTheBareValueInAaMapOnly",
                                {{.name = "n", .type = "int", .apostr = "true"}},
                                {{"n", "5"}},
                                {"n='5'"},
                                {"n='5'"},
                                {"'5'"},
                                {{"n", "5"}},
                                {{"n", "5"}}},
                      AliasCase{"IntIsExact",
                                {{.name = "n", .type = "INT", .apostr = "true"}},
                                {{"n", "5"}},
                                {"n='5'"},
                                {"n='5'"},
                                {"'5'"},
                                {{"n", "'5'"}},
                                {{"n", "5"}}},
                      AliasCase{"LocOtherThanEmptyOrTrueStaysOutOfTheUri",
                                {{.name = "a", .loc = "false"},
                                 {.name = "b", .loc = "True"},
                                 {.name = "c", .loc = ""},
                                 {.name = "d", .loc = "true"}},
                                {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}},
                                {"a=1", "b=2", "c=3", "d=4"},
                                {"c=3", "d=4"},
                                {"3", "4"},
                                {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}},
                                {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}},
                      AliasCase{"NumbersStayTexts",
                                {{.name = "n", .type = "int"}},
                                {{"n", "007"}},
                                {"n=007"},
                                {"n=007"},
                                {"007"},
                                {{"n", "007"}},
                                {{"n", "007"}}}),
    [](const auto& info) { return info.param.title; });

TEST(ParseMMLAlias, MapsAreReplacedAndListsAppended) {
  const auto dictionary = DictionaryWith({{.name = "id"}});
  MmlCommand command = Typed({{"id", "7"}});
  command.AaMap["stale"] = "x";
  command.NaMap["stale"] = "x";
  command.AaList = {"before"};
  ASSERT_TRUE(ParseMMLAlias(command, dictionary));
  EXPECT_THAT(command.AaList, ElementsAre("before", "id=7"));
  EXPECT_EQ(command.NaMap.count("stale"), 0u);
  EXPECT_EQ(command.AaMap.count("stale"), 0u);
}

TEST(ParseMMLAlias, NoRowIsNotFound) {
  const TestDictionary dictionary;
  MmlCommand command = Typed({{"id", "7"}});
  const auto result = ParseMMLAlias(command, dictionary);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Not found mml map");
  EXPECT_THAT(command.AaList, IsEmpty());
}

TEST(ParseMMLAlias, LookupErrorIsReturned) {
  TestDictionary dictionary;
  dictionary.FailWith("Error 2002: cannot connect");
  MmlCommand command = Typed({});
  const auto result = ParseMMLAlias(command, dictionary);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Error 2002: cannot connect");
}

}  // namespace
}  // namespace mmlgw::mmlp
