#include "lib/render/value_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace mmlgw::mmlp {
namespace {

struct TextCase {
  const char* json;
  const char* text;
};

TEST(ValueTextTest, FromDecodedJson) {
  const TextCase cases[] = {
      {"200", "200"},
      {"0.5", "0.5"},
      {"0.0001", "0.0001"},
      {"-3", "-3"},
      {"0", "0"},
      {"-0.0", "-0"},
      {"123456", "123456"},
      {"999999", "999999"},
      {"1000000", "1e+06"},
      {"1234567", "1.234567e+06"},
      {"-1234567", "-1.234567e+06"},
      {"0.00001", "1e-05"},
      {"0.00012", "0.00012"},
      {"0.000012", "1.2e-05"},
      {"1e100", "1e+100"},
      {"1.5e-300", "1.5e-300"},
      {"100000.5", "100000.5"},
      {"0.1", "0.1"},
      {"3.14159", "3.14159"},
      {"1.0", "1"},
      {"2.50", "2.5"},
      // Large integers are shown from their double.
      {"12345678901234567890", "1.2345678901234567e+19"},
      {"9007199254740993", "9.007199254740992e+15"},
      {"-9223372036854775808", "-9.223372036854776e+18"},
      {"123456789012345678901234567890", "1.2345678901234568e+29"},
      {R"("42")", "42"},
      {R"("")", ""},
      {R"("a \"b\" \u00e9")", "a \"b\" \xc3\xa9"},
      {"true", "true"},
      {"false", "false"},
      {"null", "<nil>"},
      {"[]", "[]"},
      {"{}", "map[]"},
      {R"(["a","b"])", "[a b]"},
      {R"([1,null,[2,"x"],{"k":true}])", "[1 <nil> [2 x] map[k:true]]"},
      {R"({"b":1,"a":"x"})", "map[a:x b:1]"},
      {R"({"status":500,"detail":"x"})", "map[detail:x status:500]"},
      {R"({"b":{"d":1e6,"c":[]},"B":2,"a b":3})", "map[B:2 a b:3 b:map[c:[] d:1e+06]]"},
      // Ascending byte order: upper-case before lower-case, bytes above 0x7f last.
      {"{\"\xc3\xa9\":1,\"z\":2,\"Z\":3}", "map[Z:3 z:2 \xc3\xa9:1]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValueText(AnswerJson::parse(c.json)), c.text) << c.json;
  }
}

TEST(ValueTextTest, AbsentMemberIsNil) {
  AnswerJson row = AnswerJson::parse(R"({"a":1})");
  EXPECT_EQ(MemberValueText(row, "a"), "1");
  EXPECT_EQ(MemberValueText(row, "b"), "<nil>");
  EXPECT_EQ(MemberValueText(AnswerJson::parse("[1]"), "a"), "<nil>");
  EXPECT_EQ(IntegerOfValueText(MemberValueText(row, "b")), 0);
}

TEST(ValueTextTest, IntegerOfValueText) {
  const std::pair<const char*, int64_t> cases[] = {
      {"42", 42},
      {"-42", -42},
      {"+7", 7},
      {"0", 0},
      {"007", 7},
      {"4x", 0},
      {"", 0},
      {"-", 0},
      {"+", 0},
      {" 1", 0},
      {"1 ", 0},
      {"1.5", 0},
      {"1e+06", 0},
      {"<nil>", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", 0},
      {"99999999999999999999999", 0},
      {"--1", 0},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(IntegerOfValueText(text), want) << text;
  }
  EXPECT_EQ(IntegerOfValueText(ValueText(AnswerJson::parse("1000000"))), 0);
  EXPECT_EQ(IntegerOfValueText(ValueText(AnswerJson::parse("999999"))), 999999);
  EXPECT_EQ(IntegerOfValueText(ValueText(AnswerJson::parse(R"("42")"))), 42);
}

TEST(ValueTextTest, NumberTextRoundTrips) {
  for (double d : {0.1, 1.0 / 3, 2.0 / 3 * 1e10, 5e-324, 1.7976931348623157e308, 123456.789}) {
    std::string text = NumberText(d);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), d) << text;
  }
}

// Integers take a way of their own to the text of their double; it must not show in the text.
TEST(ValueTextTest, IntegersShowAsTheirDouble) {
  constexpr int64_t kExact = int64_t{1} << 53;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  std::vector<int64_t> values = {0,          1,          -1,      999999,      -999999,
                                 1000000,    -1000000,   1000001, 1234567,     kExact,
                                 kExact - 1, kExact + 1, -kExact, -kExact - 1, 2 * kExact + 1,
                                 kMax,       kMin};
  for (int64_t power = 1; power < kMax / 10; power *= 10) {
    for (int64_t v : {power - 1, power, power + 1, power * 7}) values.insert(values.end(), {v, -v});
  }
  std::mt19937_64 random(42);
  for (int i = 0; i < 20000; ++i) {
    const auto v = static_cast<int64_t>(random());
    values.insert(values.end(), {v, v >> 11, v >> 30, v >> 44});  // every magnitude
  }
  for (int64_t v : values) {
    std::string text;
    AppendInt64Text(v, text);
    EXPECT_EQ(text, NumberText(static_cast<double>(v))) << v;
    if (v >= 0) {
      text.clear();
      AppendUint64Text(static_cast<uint64_t>(v), text);
      EXPECT_EQ(text, NumberText(static_cast<double>(v))) << v;
    }
  }
  for (uint64_t v :
       {std::numeric_limits<uint64_t>::max(), uint64_t{1} << 63, (uint64_t{1} << 53) + 1}) {
    std::string text;
    AppendUint64Text(v, text);
    EXPECT_EQ(text, NumberText(static_cast<double>(v))) << v;
  }
  std::string text = "x";  // appended, not replaced
  AppendInt64Text(-42, text);
  EXPECT_EQ(text, "x-42");
}

}  // namespace
}  // namespace mmlgw::mmlp
