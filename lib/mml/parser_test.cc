#include "lib/mml/parser.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "lib/testutil/test_dictionary.h"

namespace mmlgw::mmlp {
namespace {

using testutil::TestDictionary;

// Parameter descriptions name only the members that matter to a case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The typed part of a parsed command, for comparing with a table row.
struct Typed {
  std::string operation;
  std::string object;
  std::vector<std::pair<std::string, std::string>> params;
  std::vector<std::string> paList;
  bool operator==(const Typed&) const = default;
};

void PrintTo(const Typed& t, std::ostream* os) {
  *os << "{" << t.operation << "|" << t.object << "| params:";
  for (const auto& [n, v] : t.params) *os << " (" << n << "," << v << ")";
  *os << " | paList:";
  for (const auto& p : t.paList) *os << " <" << p << ">";
  *os << "}";
}

Typed TypedOf(const MmlCommand& command) {
  Typed t{command.Operation, command.Object, {}, command.PaList};
  for (const Param& p : command.Params) t.params.emplace_back(p.Name, p.Value);
  return t;
}

std::vector<Typed> TypedOf(const std::vector<MmlCommand>& commands) {
  std::vector<Typed> all;
  for (const auto& c : commands) all.push_back(TypedOf(c));
  return all;
}

struct ParseCase {
  std::string line;
  std::vector<Typed> commands;
};

class ParseAccepted : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseAccepted, GivesTheCommandsAsTyped) {
  const TestDictionary dictionary(/*acceptAll=*/true);
  std::vector<MmlCommand> commands;
  const auto result = ParseMMLCommand(GetParam().line, commands, dictionary);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_THAT(TypedOf(commands), ElementsAreArray(GetParam().commands));
}

INSTANTIATE_TEST_SUITE_P(
    Grammar, ParseAccepted,
    ::testing::Values(
        ParseCase{"get item", {{"get", "item", {}, {}}}},
        ParseCase{"get item:id=7,name='a b'",
                  {{"get", "item", {{"id", "7"}, {"name", "'a b'"}}, {"id=7", "name='a b'"}}}},
        ParseCase{"get  item : id = 7", {{"get", "item", {{"id", "7"}}, {"id = 7"}}}},
        ParseCase{"get item:id=7, name=x",
                  {{"get", "item", {{"id", "7"}, {" name", "x"}}, {"id=7", " name=x"}}}},
        ParseCase{"get item:filter={a:1,b:2}",
                  {{"get", "item", {{"filter", "{a:1,b:2}"}}, {"filter={a:1,b:2}"}}}},
        ParseCase{"get item:id=7;set item:id=7,state=on",
                  {{"get", "item", {{"id", "7"}}, {"id=7"}},
                   {"set", "item", {{"id", "7"}, {"state", "on"}}, {"id=7", "state=on"}}}},
        // Empty segments are skipped wherever they stand.
        ParseCase{"", {}}, ParseCase{";", {}}, ParseCase{";;;", {}}, ParseCase{" ; \t;\n", {}},
        ParseCase{"get item;", {{"get", "item", {}, {}}}},
        ParseCase{";get item ;; set item", {{"get", "item", {}, {}}, {"set", "item", {}, {}}}},
        // Empty parameter parts and empty pieces.
        ParseCase{"get item:", {{"get", "item", {}, {}}}},
        ParseCase{"get item:,", {{"get", "item", {}, {}}}},
        ParseCase{"get item:a=1,,b=2", {{"get", "item", {{"a", "1"}, {"b", "2"}}, {"a=1", "b=2"}}}},
        ParseCase{"get item:a=", {{"get", "item", {{"a", ""}}, {"a="}}}},
        ParseCase{"get item:=b", {{"get", "item", {{"", "b"}}, {"=b"}}}},
        // Quotes and brackets hold commas and colons together.
        ParseCase{"get item:a='x,y'", {{"get", "item", {{"a", "'x,y'"}}, {"a='x,y'"}}}},
        ParseCase{"get item:a=[x,y]", {{"get", "item", {{"a", "[x,y]"}}, {"a=[x,y]"}}}},
        ParseCase{"get item:a='1:2'", {{"get", "item", {{"a", "'1:2'"}}, {"a='1:2'"}}}},
        ParseCase{"get item:a=\"x,y\"", {{"get", "item", {{"a", "\"x,y\""}}, {"a=\"x,y\""}}}},
        // Only the five whitespace characters are cut at; only spaces are trimmed.
        ParseCase{"get\titem", {{"get", "item", {}, {}}}},
        ParseCase{"get \t\r\n\f item", {{"get", "item", {}, {}}}},
        ParseCase{"get\titem:a\t=\t1\t", {{"get", "item", {{"a", "1\t"}}, {"a\t=\t1\t"}}}},
        ParseCase{"get item:\ta=1", {{"get", "item", {{"\ta", "1"}}, {"\ta=1"}}}},
        ParseCase{"get item:  a=1  ", {{"get", "item", {{"a", "1"}}, {"a=1"}}}},
        ParseCase{"get item: a = 1 , b = 2 ",
                  {{"get", "item", {{"a", "1 "}, {" b", "2"}}, {"a = 1 ", " b = 2"}}}},
        ParseCase{"get item\v:a=1", {{"get", "item\v", {{"a", "1"}}, {"a=1"}}}},
        // No case folding, no unquoting.
        // One word after leading whitespace other than spaces still cuts into two texts.
        ParseCase{"\titem:a=1", {{"", "item", {{"a", "1"}}, {"a=1"}}}},
        ParseCase{"GET Item:ID='7'", {{"GET", "Item", {{"ID", "'7'"}}, {"ID='7'"}}}},
        // Invalid UTF-8 bytes come back as U+FFFD.
        ParseCase{"get item:a\xff=\xc3\x28,b=\xe2\x82",
                  {{"get",
                    "item",
                    {{"a\uFFFD", "\uFFFD("}, {"b", "\uFFFD\uFFFD"}},
                    {"a\uFFFD=\uFFFD(", "b=\uFFFD\uFFFD"}}}},
        ParseCase{"get \xe6\x97\xa5:\xe5\x90\x8d=\xe5\x80\xbc",
                  {{"get",
                    "\xe6\x97\xa5",
                    {{"\xe5\x90\x8d", "\xe5\x80\xbc"}},
                    {"\xe5\x90\x8d=\xe5\x80\xbc"}}}}));

struct RejectCase {
  std::string line;
  std::vector<Typed> appendedBefore;  // records of earlier segments that stay appended
};

class ParseRejected : public ::testing::TestWithParam<RejectCase> {};

TEST_P(ParseRejected, IsTheOneFormatError) {
  const TestDictionary dictionary(/*acceptAll=*/true);
  std::vector<MmlCommand> commands;
  const auto result = ParseMMLCommand(GetParam().line, commands, dictionary);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "invalid mml command format");
  EXPECT_THAT(TypedOf(commands), ElementsAreArray(GetParam().appendedBefore));
}

INSTANTIATE_TEST_SUITE_P(
    Grammar, ParseRejected,
    ::testing::Values(
        RejectCase{"get item:url=x:y", {}}, RejectCase{"get item:a=1=2", {}},
        RejectCase{"get item x:a=1", {}}, RejectCase{"get:a=1", {}}, RejectCase{"get", {}},
        RejectCase{"get item x", {}}, RejectCase{"get item:a=1, ,b=2", {}},
        RejectCase{"get item:a=x,y", {}}, RejectCase{"get item:a=1:2", {}},
        RejectCase{"get item:a={'x,y'}", {}},
        // A head with leading whitespace other than spaces gives an empty first word.
        RejectCase{"\tget item:a=1", {}}, RejectCase{"get item\t:a=1", {}},
        // Without a colon the segment is cut untrimmed.
        RejectCase{" get item", {}}, RejectCase{"get item ", {}}, RejectCase{"get\vitem", {}},
        // The semicolon cuts before quotes are looked at; the first command stays appended.
        RejectCase{"get item:a='x;y'", {{"get", "item", {{"a", "'x"}}, {"a='x"}}}},
        RejectCase{"get item;bad;set item", {{"get", "item", {}, {}}}}));

TEST(ParseMMLCommand, AppendsToWhatTheListAlreadyHolds) {
  const TestDictionary dictionary(/*acceptAll=*/true);
  std::vector<MmlCommand> commands(1);
  commands[0].Operation = "earlier";
  ASSERT_TRUE(ParseMMLCommand("get item", commands, dictionary));
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].Operation, "earlier");
  EXPECT_EQ(commands[1].Operation, "get");
}

TEST(ParseMMLCommand, AliasFailureIsTheFormatError) {
  TestDictionary dictionary;  // knows only "get item"
  dborm::MmlCommand row;
  row.Operation = "get";
  row.Object = "item";
  dictionary.AddCommand(row);
  std::vector<MmlCommand> commands;
  auto result = ParseMMLCommand("get item;get other", commands, dictionary);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "invalid mml command format");
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].Object, "item");

  dictionary.FailWith("connection refused");
  commands.clear();
  result = ParseMMLCommand("get item", commands, dictionary);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "invalid mml command format");
  EXPECT_THAT(commands, IsEmpty());

  // Unless the operator stopped the lookup: the line was not at fault.
  dictionary.FailWith("interrupted");
  result = ParseMMLCommand("get item;get item", commands, dictionary);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "interrupted");
  EXPECT_THAT(commands, IsEmpty());
}

TEST(ParseMMLCommand, HandsBackTheFieldsOfTheAliasStep) {
  TestDictionary dictionary;
  dborm::MmlCommand row;
  row.Operation = "set";
  row.Object = "item";
  row.ParamJson = {{.name = "id", .alias = "itemId", .loc = "true"}};
  dictionary.AddCommand(row);
  std::vector<MmlCommand> commands;
  ASSERT_TRUE(ParseMMLCommand("set item:id=7,other=1", commands, dictionary));
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_THAT(commands[0].AaList, ElementsAre("itemId=7"));
  EXPECT_THAT(commands[0].AaUri, ElementsAre("7"));
  EXPECT_EQ(commands[0].NaMap.at("itemId"), "7");
}

struct SplitCase {
  std::string text;
  char32_t separator;
  std::vector<std::string> pieces;
};

class SplitBy : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitBy, CutsOutsideQuotesAndBrackets) {
  EXPECT_THAT(splitBy(GetParam().text, GetParam().separator), ElementsAreArray(GetParam().pieces));
}

INSTANTIATE_TEST_SUITE_P(
    Depth, SplitBy,
    ::testing::Values(
        SplitCase{"", U',', {""}}, SplitCase{",", U',', {"", ""}},
        SplitCase{"a,,b,", U',', {"a", "", "b", ""}},
        SplitCase{"{a:{b,c},d}", U',', {"{a:{b,c},d}"}},
        SplitCase{"{a:{b,c},d}", U':', {"{a:{b,c},d}"}},
        SplitCase{"{a:{b,c}},d", U',', {"{a:{b,c}}", "d"}},
        // A quote while "opened" closes whatever level is open, a bracket included.
        SplitCase{"a={'x,y'}", U',', {"a={'x", "y'}"}},
        // The two kinds of quote are not told apart.
        SplitCase{"'a\",b", U',', {"'a\"", "b"}},
        // After a closing bracket the flag is clear, so the next quote opens a level.
        SplitCase{"[x]'a,b'", U',', {"[x]'a,b'"}},
        // Depth never goes below zero: a stray closing bracket changes nothing.
        SplitCase{"],a", U',', {"]", "a"}}, SplitCase{"}}a:b", U':', {"}}a", "b"}},
        // An unclosed level holds everything after it together.
        SplitCase{"'a,b,c", U',', {"'a,b,c"}}, SplitCase{"{a,b,c", U',', {"{a,b,c"}},
        // Nested brackets: the quote closes the inner level, the bracket the outer one.
        SplitCase{"[{'a],b", U',', {"[{'a]", "b"}}, SplitCase{"[{a,'b]',c", U',', {"[{a,'b]',c"}},
        SplitCase{"a\xff,b", U',', {"a\uFFFD", "b"}},
        SplitCase{"\xe6\x97\xa5,\xe6\x9c\xac", U',', {"\xe6\x97\xa5", "\xe6\x9c\xac"}}));

TEST(SplitBy, FixedForms) {
  EXPECT_THAT(splitByColon("a:b,c"), ElementsAre("a", "b,c"));
  EXPECT_THAT(splitByComma("a:b,c"), ElementsAre("a:b", "c"));
}

// Random lines, heavy in the characters the grammar cares about and in bad UTF-8, must never
// crash the parser: every outcome is a list of well-formed records or the one error.
TEST(ParseMMLCommand, RandomLinesGiveRecordsOrTheOneError) {
  static constexpr std::string_view kAlphabet[] = {";",
                                                   ":",
                                                   ",",
                                                   "=",
                                                   "'",
                                                   "\"",
                                                   "{",
                                                   "}",
                                                   "[",
                                                   "]",
                                                   " ",
                                                   "  ",
                                                   "\t",
                                                   "\n",
                                                   "\r",
                                                   "\f",
                                                   "\v",
                                                   "a",
                                                   "id",
                                                   "get",
                                                   "item",
                                                   "7",
                                                   "\xff",
                                                   "\xc3",
                                                   "\xe2\x82",
                                                   "\xf0\x9f\x98\x80",
                                                   "\xed\xa0\x80",
                                                   "\xc0\x80",
                                                   "x y",
                                                   std::string_view("\0", 1)};
  TestDictionary dictionary(/*acceptAll=*/true);
  dborm::MmlCommand row;
  row.Operation = "get";
  row.Object = "item";
  row.ParamJson = {{.name = "id", .alias = "itemId", .type = "int", .apostr = "true"},
                   {.name = "a", .loc = "false"}};
  dictionary.AddCommand(row);

  std::mt19937 random(20241015);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kAlphabet) - 1);
  std::uniform_int_distribution<int> length(0, 24);
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string line;
    for (int n = length(random); n > 0; --n) line += kAlphabet[pick(random)];
    if (round % 7 == 0) line = "get item:" + line;
    std::vector<MmlCommand> commands;
    const auto result = ParseMMLCommand(line, commands, dictionary);
    if (result) {
      ++accepted;
    } else {
      ASSERT_EQ(result.error(), "invalid mml command format") << line;
    }
    for (const MmlCommand& command : commands) {
      ASSERT_EQ(command.Params.size(), command.PaList.size()) << line;
      ASSERT_LE(command.AaUri.size(), command.AaList.size()) << line;
    }
  }
  EXPECT_GT(accepted, 100);  // the generator must reach the accepting paths too
}

// Joining the pieces with the separator gives back the text (bad bytes made U+FFFD).
TEST(SplitBy, PiecesJoinBackToTheText) {
  static constexpr std::string_view kAlphabet[] = {",", ":", "'", "\"", "{",    "}",
                                                   "[", "]", "a", " ",  "\xff", "\xe6\x97\xa5"};
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kAlphabet) - 1);
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    for (int n = round % 20; n > 0; --n) text += kAlphabet[pick(random)];
    const std::string joined = fmt::format("{}", fmt::join(splitByComma(text), ","));
    std::string expected;
    for (char c : text) {
      if (c == '\xff') {
        expected += "\uFFFD";
      } else {
        expected += c;
      }
    }
    ASSERT_EQ(joined, expected) << text;
  }
}

}  // namespace
}  // namespace mmlgw::mmlp
