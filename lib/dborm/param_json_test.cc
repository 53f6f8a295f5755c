/*
 * Checks DecodeParamJson through its public result alone: which inputs give an empty list, how
 * members find their fields, and which shapes are refused. Each test loops over or decodes literal
 * JSON text.
 */
#include "lib/dborm/param_json.h"

#include <gtest/gtest.h>

namespace mmlgw::dborm {
namespace {

TEST(ParamJson, EmptyAndNullGiveNoDescriptions) {
  for (const char* text : {"", "null", "[]", " [ ] "}) {
    auto list = DecodeParamJson(text);
    // The streamed error() is evaluated only when the assertion fails, which is the only time the
    // result holds an error.
    ASSERT_TRUE(list) << text << ": " << list.error();
    EXPECT_TRUE(list->empty()) << text;
  }
}

// The member "extra" holds a number, yet decoding succeeds, because only members looked up for a
// field are checked for being strings.
TEST(ParamJson, MembersMatchExactlyFirstThenWithoutCase) {
  auto list = DecodeParamJson(R"([
    {"name": "id", "alias": "itemId", "type": "int", "optional": "false", "apostr": "false",
     "loc": "true", "filter": "f", "display": "Id", "comment": "c", "extra": 5},
    {"NAME": "label", "Alias": "lbl", "APOSTR": "true"},
    {"Name": "upper", "name": "exact"},
    {"name": null},
    null
  ])");
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 5u);
  const MmlParamDesc& id = (*list)[0];
  EXPECT_EQ(id.name, "id");
  EXPECT_EQ(id.alias, "itemId");
  EXPECT_EQ(id.type, "int");
  EXPECT_EQ(id.optional, "false");
  EXPECT_EQ(id.apostr, "false");
  EXPECT_EQ(id.loc, "true");
  EXPECT_EQ(id.filter, "f");
  EXPECT_EQ(id.display, "Id");
  EXPECT_EQ(id.comment, "c");
  EXPECT_EQ((*list)[1].name, "label");
  EXPECT_EQ((*list)[1].alias, "lbl");
  EXPECT_EQ((*list)[1].apostr, "true");
  EXPECT_EQ((*list)[1].loc, "");  // missing: empty text
  // "Name" is written first here, so a plain case-blind search would have given "upper".
  EXPECT_EQ((*list)[2].name, "exact");
  EXPECT_EQ((*list)[3].name, "");
  EXPECT_EQ((*list)[4].name, "");
}

TEST(ParamJson, NotAnArrayOfObjectsFails) {
  for (const char* text :
       {"{}", R"({"name":"id"})", "\"x\"", "7", "[1]", "[[]]", R"(["id"])", R"([{"name": 7}])",
        R"([{"loc": true}])", R"([{"name": ["a"]}])", "[{", "not json", " "}) {
    auto list = DecodeParamJson(text);
    ASSERT_FALSE(list) << text;
    // The prefix is expected both for parser failures such as "[{" and for wrong shapes such as
    // "[1]".
    EXPECT_TRUE(list.error().starts_with("param_json: ")) << list.error();
  }
}

}  // namespace
}  // namespace mmlgw::dborm
