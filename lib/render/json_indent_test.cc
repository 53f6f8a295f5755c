#include "lib/render/json_indent.h"

#include <gtest/gtest.h>

namespace mmlgw::mmlp {
namespace {

TEST(IndentJsonTest, Layout) {
  struct Case {
    std::string json;
    std::string want;
  };
  const Case cases[] = {
      {R"({"a":1,"b":[1,2],"c":{},"d":[]})",
       "{\n"
       "    \"a\": 1,\n"
       "    \"b\": [\n"
       "        1,\n"
       "        2\n"
       "    ],\n"
       "    \"c\": {},\n"
       "    \"d\": []\n"
       "}"},
      // Whitespace before and between tokens is dropped, after the value kept.
      {"  { \"a\" : [ ] ,\n\t\"b\":{ } }  \n", "{\n    \"a\": [],\n    \"b\": {}\n}  \n"},
      {"{}\t\r\n ", "{}\t\r\n "},
      // Numbers and escapes as written.
      {"[1.0,1e6,-0,12345678901234567890,1E-7]",
       "[\n    1.0,\n    1e6,\n    -0,\n    12345678901234567890,\n    1E-7\n]"},
      {R"({"k":"a\u00e9\n\"  x\\","\/":"<&>"})",
       "{\n    \"k\": \"a\\u00e9\\n\\\"  x\\\\\",\n    \"\\/\": \"<&>\"\n}"},
      // Structural bytes inside texts are text.
      {R"(["a, b: {c} [d]"])", "[\n    \"a, b: {c} [d]\"\n]"},
      {"[[[]],[{}]]", "[\n    [\n        []\n    ],\n    [\n        {}\n    ]\n]"},
      {R"([{"a":{"b":[true,false,null]}}])",
       "[\n    {\n        \"a\": {\n            \"b\": [\n                true,\n                "
       "false,\n                null\n            ]\n        }\n    }\n]"},
      {"\"x\"", "\"x\""},
      {"  42  ", "42  "},
      {"null", "null"},
      {"-1.5e+3\n", "-1.5e+3\n"},
      // Bytes that are not UTF-8 are copied through.
      {"[\"\xff\xfe\"]", "[\n    \"\xff\xfe\"\n]"},
      {"{\"\xe4\xb8\xad\":\"\xe6\x96\x87\"}", "{\n    \"\xe4\xb8\xad\": \"\xe6\x96\x87\"\n}"},
      // A byte-order mark inside a text is text.
      {"{\"\xef\xbb\xbf\":\"\xef\xbb\xbfx\"}", "{\n    \"\xef\xbb\xbf\": \"\xef\xbb\xbfx\"\n}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IndentJson(c.json), c.want) << c.json;
  }
}

TEST(IndentJsonTest, InvalidJsonGivesEmptyText) {
  const std::string cases[] = {
      "",
      "   ",
      "{",
      "}",
      R"({"a":1,})",
      "abc",
      R"({"a":1} x)",
      "[1] [2]",
      std::string("{}\0", 3),
      "{'a':1}",
      "01",
      "\f{}",
      "[\"a\nb\"]",
      "Internal Server Error",
      "<html></html>",
      "[1,]",
      "\"\\x\"",
      "\xff",
      // A byte-order mark is not JSON, though the library's reader would skip one at the start.
      "\xef\xbb\xbf",
      "\xef\xbb\xbf{}",
      "\xef\xbb\xbf[1]",
      " \xef\xbb\xbf{}",
      "{}\xef\xbb\xbf",
  };
  for (const auto& json : cases) {
    EXPECT_EQ(IndentJson(json), "") << json;
  }
}

TEST(IndentJsonTest, BudgetIsAnUpperBoundOnTheText) {
  const std::string deep = std::string(999, '[') + std::string(999, ']');
  for (std::string_view json :
       {R"({"a":[1,{"b":"x y"}],"c":{}})", R"("text")", "[1,2]  \n", deep.c_str()}) {
    const std::string full = IndentJson(json);
    ASSERT_FALSE(full.empty()) << json;
    EXPECT_EQ(IndentJsonWithin(json, full.size()), full) << json;
    EXPECT_EQ(IndentJsonWithin(json, full.size() - 1), std::nullopt) << json;
    EXPECT_EQ(IndentJsonWithin(json, 0), full) << json;  // no budget
  }
  // Not JSON stays the empty text, whatever the budget.
  EXPECT_EQ(IndentJsonWithin("{", 1), "");
}

TEST(NestingWithinTest, CountsBracketsOutsideTexts) {
  EXPECT_TRUE(NestingWithin("[[{}]]", 3));
  EXPECT_FALSE(NestingWithin("[[{}]]", 2));
  EXPECT_TRUE(NestingWithin(R"(["[[[[", "\\\"[[[["])", 1));
  EXPECT_TRUE(NestingWithin("[][][]", 1));
  EXPECT_TRUE(NestingWithin("", 0));
}

}  // namespace
}  // namespace mmlgw::mmlp
