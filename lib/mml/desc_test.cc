#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/mml/input_desc.h"
#include "lib/render/output_desc.h"

namespace mmlgw::mmlp {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(DecodeMmlOutput, EveryMember) {
  const auto output = DecodeMmlOutput(R"json({
    "retFmt": "getdb", "retMsg": "RetCode = %d\n", "errMsg": "RetCode = %d %v",
    "title": "Items", "singleList": true, "sepSpaceNum": 2, "alignmentM": "Right",
    "alignmentSN": "Left", "alignmentSV": "Middle", "end": "(%d rows)",
    "cols": [{"name": "id", "display": "ID", "length": 8, "Alias": ["off", "on"]},
             {"name": "label"}],
    "unknown": {"nested": [1, 2]}})json");
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->RetFmt, "getdb");
  EXPECT_EQ(output->RetMsg, "RetCode = %d\n");
  EXPECT_EQ(output->ErrMsg, "RetCode = %d %v");
  EXPECT_EQ(output->Title, "Items");
  EXPECT_TRUE(output->SingleList);
  EXPECT_EQ(output->SepSpaceNum, 2);
  EXPECT_EQ(output->AlignmentM, "Right");
  EXPECT_EQ(output->AlignmentSN, "Left");
  EXPECT_EQ(output->AlignmentSV, "Middle");
  EXPECT_EQ(output->End, "(%d rows)");
  ASSERT_EQ(output->Cols.size(), 2u);
  EXPECT_EQ(output->Cols[0].Name, "id");
  EXPECT_EQ(output->Cols[0].Display, "ID");
  EXPECT_EQ(output->Cols[0].Length, 8);
  EXPECT_THAT(output->Cols[0].Alias, ElementsAre("off", "on"));
  EXPECT_EQ(output->Cols[1].Name, "label");
  EXPECT_EQ(output->Cols[1].Length, 0);
  EXPECT_THAT(output->Cols[1].Alias, IsEmpty());
}

TEST(DecodeMmlOutput, MemberNamesIgnoreLetterCase) {
  const auto output = DecodeMmlOutput(
      R"({"RETFMT": "GetNF", "SingleList": true, "COLS": [{"alias": ["x"], "NAME": "n",)"
      R"( "Length": 3}], "sepspacenum": 4})");
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->RetFmt, "GetNF");
  EXPECT_TRUE(output->SingleList);
  EXPECT_EQ(output->SepSpaceNum, 4);
  ASSERT_EQ(output->Cols.size(), 1u);
  EXPECT_THAT(output->Cols[0].Alias, ElementsAre("x"));
  EXPECT_EQ(output->Cols[0].Name, "n");
  EXPECT_EQ(output->Cols[0].Length, 3);
}

TEST(DecodeMmlOutput, EmptyNullAndMissingGiveZeroFields) {
  for (const char* text : {"", "{}", "null", R"({"retFmt": null, "cols": null, "length": 1})"}) {
    const auto output = DecodeMmlOutput(text);
    ASSERT_TRUE(output) << text << ": " << output.error();
    EXPECT_EQ(output->RetFmt, "") << text;
    EXPECT_FALSE(output->SingleList) << text;
    EXPECT_THAT(output->Cols, IsEmpty()) << text;
  }
}

TEST(DecodeMmlOutput, LaterDuplicateWins) {
  const auto output = DecodeMmlOutput(R"({"title": "a", "title": "b"})");
  ASSERT_TRUE(output);
  EXPECT_EQ(output->Title, "b");
}

// The field each case reads, or the decoding error.
std::string OutputRetFmt(std::string_view text) {
  auto output = DecodeMmlOutput(text);
  return output ? output->RetFmt : "error: " + output.error();
}
std::string OutputColumnNames(std::string_view text) {
  auto output = DecodeMmlOutput(text);
  if (!output) return "error: " + output.error();
  std::string names;
  for (const ColOutput& col : output->Cols) names += col.Name + ";";
  return names;
}
std::string InputBodyKey(std::string_view text) {
  auto input = DecodeMmlInput(text);
  return input ? input->BodyKey : "error: " + input.error();
}
std::string InputColumn(std::string_view text) {
  auto input = DecodeMmlInput(text);
  if (!input) return "error: " + input.error();
  std::string fields;
  for (const ColInput& col : input->Cols) fields += col.Name + "=" + col.Value.dump() + ";";
  return fields;
}

// A member named exactly as the field fills it wherever it stands; otherwise the first member
// whose name differs only in letter case does. The others are skipped unread, like unknown ones.
TEST(DescriptionMembers, ExactNameWinsOverOtherLetterCase) {
  struct Case {
    std::string (*read)(std::string_view);
    const char* text;
    std::string want;
  };
  const Case cases[] = {
      {OutputRetFmt, R"({"retFmt": "getdb", "RETFMT": "x"})", "getdb"},
      {OutputRetFmt, R"({"RETFMT": "x", "retFmt": "getdb"})", "getdb"},
      {OutputRetFmt, R"({"RETFMT": "a", "RetFmt": "b"})", "a"},
      {OutputRetFmt, R"({"RETFMT": "a", "retfmt": "b", "retFmt": "c"})", "c"},
      {OutputRetFmt, R"({"retFmt": "getdb", "RETFMT": 1})", "getdb"},
      {OutputRetFmt, R"({"RETFMT": [1], "retFmt": "getdb"})", "getdb"},
      {OutputColumnNames, R"({"cols": [{"name": "id", "NAME": "x"}, {"Name": "y", "name": "n"}]})",
       "id;n;"},
      {OutputColumnNames, R"({"cols": [{"NAME": "a", "Name": "b"}]})", "a;"},
      {OutputColumnNames, R"({"COLS": [{"name": "a"}], "cols": [{"name": "b"}]})", "b;"},
      {OutputColumnNames, R"({"cols": [{"name": "b"}], "Cols": 5})", "b;"},
      {InputBodyKey, R"({"bodyKey": "data", "BODYKEY": "x"})", "data"},
      {InputBodyKey, R"({"BODYKEY": "x", "bodyKey": "data"})", "data"},
      {InputBodyKey, R"({"BodyKey": "a", "BODYKEY": "b"})", "a"},
      {InputColumn, R"({"cols": [{"name": "s", "value": 1, "VALUE": "x", "Name": "t"}]})",
       "s=1.0;"},
      {InputColumn, R"({"cols": [{"NAME": "t", "Value": "x", "value": 2, "name": "s"}]})",
       "s=2.0;"},
      {InputColumn, R"({"cols": [{"NAME": "t", "Name": "u"}]})", "t=null;"},
      {InputColumn, R"({"Cols": [{"name": "a"}], "cols": [{"name": "b"}]})", "b=null;"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(c.text), c.want) << c.text;
}

struct BadDescription {
  std::string text;
  std::string member;  // named in the error
};

class UndecodableOutput : public ::testing::TestWithParam<BadDescription> {};

TEST_P(UndecodableOutput, NamesTheMember) {
  const auto output = DecodeMmlOutput(GetParam().text);
  ASSERT_FALSE(output) << GetParam().text;
  EXPECT_THAT(output.error(), HasSubstr(GetParam().member));
}

INSTANTIATE_TEST_SUITE_P(
    WrongKind, UndecodableOutput,
    ::testing::Values(
        BadDescription{R"({"cols": [{"length": "12"}]})", "cols.length"},
        BadDescription{R"({"cols": [{"length": 12.5}]})", "cols.length"},
        BadDescription{R"({"cols": [{"length": 1e2}]})", "cols.length"},
        BadDescription{R"({"cols": [{"length": 9223372036854775808}]})", "cols.length"},
        BadDescription{R"({"cols": [{"Alias": "x"}]})", "cols.Alias"},
        BadDescription{R"({"cols": [{"Alias": [1]}]})", "cols.Alias"},
        BadDescription{R"({"cols": [{"display": 1}]})", "cols.display"},
        BadDescription{R"({"cols": ["id"]})", "cols"}, BadDescription{R"({"cols": {}})", "cols"},
        BadDescription{R"({"retFmt": 1})", "retFmt"},
        BadDescription{R"({"singleList": "true"})", "singleList"},
        BadDescription{R"({"sepSpaceNum": "2"})", "sepSpaceNum"},
        BadDescription{R"({"END": false})", "end"}, BadDescription{R"([])", "MmlOutput"},
        BadDescription{R"("text")", "MmlOutput"}, BadDescription{R"({"retFmt": )", ""},
        BadDescription{R"({} x)", ""}));

TEST(DecodeMmlOutput, LengthBoundsOfInt64) {
  auto output = DecodeMmlOutput(R"({"cols": [{"length": 9223372036854775807}, {"length": -9}]})");
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->Cols[0].Length, INT64_MAX);
  EXPECT_EQ(output->Cols[1].Length, -9);
}

TEST(DecodeMmlOutput, InvalidUtf8ReadsAsReplacementCharacter) {
  const auto output = DecodeMmlOutput("{\"title\": \"a\xff\"}");
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->Title, "a\uFFFD");
}

TEST(DecodeMmlOutput, LongSAndKelvinSignFoldLikeLetters) {
  // "ſ" (U+017F) folds to "s", "K" (U+212A) to "k".
  const auto output = DecodeMmlOutput(
      "{\"\xc5\xbf"
      "epSpaceNum\": 3, \"title\xe2\x84\xaa\": \"t\"}");
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->SepSpaceNum, 3);
  EXPECT_EQ(output->Title, "");  // "titleK" is no member
}

// What a decoded description holds grows with what it decodes to, not with its text: empty
// columns and labels take a few bytes of text each and far more once decoded.
TEST(DecodeMmlOutput, HeldBytesCountsWhatTheTextDecodesTo) {
  std::string cols = R"({"cols":[)";
  std::string aliases = R"({"cols":[{"alias":[)";
  for (int i = 0; i < 1000; ++i) {
    cols += i ? ",{}" : "{}";
    aliases += i ? R"(,"")" : R"("")";
  }
  cols += "]}";
  aliases += "]}]}";
  for (const std::string& text : {cols, aliases}) {
    auto output = DecodeMmlOutput(text);
    ASSERT_TRUE(output) << output.error();
    EXPECT_GT(HeldBytes(*output), 8 * text.size());
  }
  EXPECT_LT(HeldBytes(*DecodeMmlOutput("{}")), 1024u);
}

TEST(DecodeMmlInput, EveryMemberAndValueKinds) {
  const auto input = DecodeMmlInput(R"({
    "bodyFmt": "PutDB", "bodyKey": "data", "callFunc": "RunShellCommand",
    "cols": [
      {"name": "state", "Alias": "st", "type": "int", "length": 4, "value": 1},
      {"name": "tags", "value": ["a", {"z": 2, "b": null}]},
      {"name": "big", "value": 12345678901234567890},
      {"name": "none"}]})");
  ASSERT_TRUE(input) << input.error();
  EXPECT_EQ(input->BodyFmt, "PutDB");
  EXPECT_EQ(input->BodyKey, "data");
  EXPECT_EQ(input->CallFunc, "RunShellCommand");
  ASSERT_EQ(input->Cols.size(), 4u);
  EXPECT_EQ(input->Cols[0].Name, "state");
  EXPECT_EQ(input->Cols[0].Alias, "st");
  EXPECT_EQ(input->Cols[0].Type, "int");
  EXPECT_EQ(input->Cols[0].Length, 4);
  EXPECT_TRUE(input->Cols[0].Value.is_number_float());  // numbers are doubles
  EXPECT_EQ(input->Cols[0].Value.get<double>(), 1.0);
  EXPECT_EQ(input->Cols[1].Value, nlohmann::json::parse(R"(["a", {"b": null, "z": 2.0}])"));
  EXPECT_EQ(input->Cols[2].Value.get<double>(), 12345678901234567890.0);
  EXPECT_TRUE(input->Cols[3].Value.is_null());
}

TEST(DecodeMmlInput, MemberNamesIgnoreLetterCase) {
  const auto input =
      DecodeMmlInput(R"({"BODYFMT": "x", "BodyKey": "k", "Cols": [{"NAME": "n", "alias": "a",)"
                     R"( "Type": "t", "LENGTH": 2, "Value": "v"}]})");
  ASSERT_TRUE(input) << input.error();
  EXPECT_EQ(input->BodyFmt, "x");
  EXPECT_EQ(input->BodyKey, "k");
  ASSERT_EQ(input->Cols.size(), 1u);
  EXPECT_EQ(input->Cols[0].Name, "n");
  EXPECT_EQ(input->Cols[0].Alias, "a");
  EXPECT_EQ(input->Cols[0].Type, "t");
  EXPECT_EQ(input->Cols[0].Length, 2);
  EXPECT_EQ(input->Cols[0].Value, "v");
}

TEST(DecodeMmlInput, EmptyTextIsAnEmptyDescription) {
  const auto input = DecodeMmlInput("");
  ASSERT_TRUE(input) << input.error();
  EXPECT_EQ(input->BodyKey, "");
  EXPECT_THAT(input->Cols, IsEmpty());
}

TEST(DecodeMmlInput, WrongKindNamesTheMember) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"cols": [{"length": "8"}]})", "cols.length"},
      {R"({"cols": [{"length": 8.5}]})", "cols.length"},
      {R"({"cols": [{"Alias": ["x"]}]})", "cols.Alias"},
      {R"({"bodyKey": 1})", "bodyKey"},
      {R"({"callFunc": []})", "callFunc"},
      {R"({"cols": [1]})", "cols"},
      {R"({"cols": "x"})", "cols"},
  };
  for (const auto& [text, member] : cases) {
    const auto input = DecodeMmlInput(text);
    ASSERT_FALSE(input) << text;
    EXPECT_THAT(input.error(), HasSubstr(member)) << text;
  }
}

}  // namespace
}  // namespace mmlgw::mmlp
