#include "lib/mml/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace mmlgw::mmlp {
namespace {

TEST(JsonNumberText, ShortestRoundTripWithExponentOutsideTheDecimalRange) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1.50, "1.5"},
      {1e3, "1000"},
      {-3, "-3"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-1234.5, "-1234.5"},
      {123456789, "123456789"},
      {9007199254740993.0, "9007199254740992"},
      {12345678901234567890.0, "12345678901234567000"},
      {1e20, "100000000000000000000"},
      {999999999999999900000.0, "999999999999999900000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1.5e21, "1.5e+21"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.000001, "0.000001"},
      {0.000001234, "0.000001234"},
      {-0.000001, "-0.000001"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {-9.99e-7, "-9.99e-7"},
      {1e-10, "1e-10"},
      {5e-324, "5e-324"},
  };
  for (const auto& [value, text] : cases) {
    const auto got = JsonNumberText(value);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, text);
    EXPECT_EQ(std::strtod(got->c_str(), nullptr), value) << text;
  }
}

TEST(JsonNumberText, NotANumberOrInfinityCannotBeWritten) {
  EXPECT_FALSE(JsonNumberText(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(JsonNumberText(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(JsonNumberText(-std::numeric_limits<double>::infinity()));
}

TEST(AppendJsonString, Escapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\u2027\u2028\u2029\u202a", "\"\u2027\\u2028\\u2029\u202a\""},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80 \uFFFD", "\"caf\xc3\xa9 \xf0\x9f\x98\x80 \uFFFD\""},
      {"a\xffz", R"("a\ufffdz")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate
      {"\xc0\xaf", R"("\ufffd\ufffd")"},            // an overlong "/"
  };
  for (const auto& [text, json] : cases) {
    std::string out;
    AppendJsonString(out, text);
    EXPECT_EQ(out, json);
  }
}

TEST(MarshalJson, CompactWithMembersInByteOrder) {
  const auto value = nlohmann::json::parse(
      R"({"b": 1, "a": {"z": null, "B": true, "\u00e9": false, "Z": []}, "": [1.50, "x", {}]})");
  const auto text = MarshalJson(value);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text,
            "{\"\":[1.5,\"x\",{}],\"a\":{\"B\":true,\"Z\":[],\"z\":null,\"\xc3\xa9\":false},"
            "\"b\":1}");
}

TEST(MarshalJson, IntegersTravelAsDoubles) {
  EXPECT_EQ(MarshalJson(nlohmann::json::parse("[12345678901234567890, -9223372036854775807, 1e3]")),
            "[12345678901234567000,-9223372036854776000,1000]");
}

TEST(MarshalJson, NamesAreEscapedLikeTexts) {
  EXPECT_EQ(MarshalJson(nlohmann::json{{"<k\xff>", 1}}), R"({"\u003ck\ufffd\u003e":1})");
}

TEST(MarshalJson, ValueJsonCannotHoldFails) {
  EXPECT_FALSE(MarshalJson(nlohmann::json{{"a", std::nan("")}}));
  EXPECT_FALSE(MarshalJson(nlohmann::json::binary({1, 2})));
}

}  // namespace
}  // namespace mmlgw::mmlp
