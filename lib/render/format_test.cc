#include "lib/render/format.h"

#include <gtest/gtest.h>

namespace mmlgw::mmlp {
namespace {

TEST(SprintfTest, IntegerConversions) {
  struct Case {
    const char* format;
    int64_t value;
    const char* want;
  };
  const Case cases[] = {
      {"%d", 0, "0"},
      {"%d", -42, "-42"},
      {"RetCode = %d  operation succeeded\n", 0, "RetCode = 0  operation succeeded\n"},
      {"%5d|", 42, "   42|"},
      {"%-5d|", 42, "42   |"},
      {"%05d", 42, "00042"},
      {"%05d", -42, "-0042"},
      {"%+d", 42, "+42"},
      {"% d", 42, " 42"},
      {"%.3d", 7, "007"},
      {"%8.3d|", -7, "    -007|"},
      {"%.0d|", 0, "|"},
      {"%x", 255, "ff"},
      {"%X", 255, "FF"},
      {"%#x", 255, "0xff"},
      {"%#06x", 255, "0x00ff"},
      {"%x", -255, "-ff"},
      {"%v", 12, "12"},
      {"%+v", 12, "+12"},
      {"%s", 12, "12"},
      {"%3s|", 1, "  1|"},
      {"%d", INT64_MIN, "-9223372036854775808"},
      {"%x", INT64_MIN, "-8000000000000000"},
      {"total %d rows\n", 3, "total 3 rows\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sprintf(c.format, {c.value}), c.want) << c.format;
  }
}

TEST(SprintfTest, TextAndJsonConversions) {
  AnswerJson text = "not found";
  AnswerJson object = AnswerJson::parse(R"({"b":1,"a":"x"})");
  AnswerJson null;
  AnswerJson whole = AnswerJson::parse("404");
  AnswerJson big = AnswerJson::parse("1000000");
  AnswerJson fraction = AnswerJson::parse("2.5");
  EXPECT_EQ(Sprintf("ErrCode = %d  %s", {404, text}), "ErrCode = 404  not found");
  EXPECT_EQ(Sprintf("%v", {object}), "map[a:x b:1]");
  EXPECT_EQ(Sprintf("%+v", {object}), "map[a:x b:1]");
  EXPECT_EQ(Sprintf("%s|%v", {null, null}), "<nil>|<nil>");
  EXPECT_EQ(Sprintf("%10s|%-10v|", {text, text}), " not found|not found |");
  EXPECT_EQ(Sprintf("%.3s|", {text}), "not|");
  EXPECT_EQ(Sprintf("%010s|", {"ab"}), "        ab|");
  // %d of a whole decoded number is that integer; of anything else its value text.
  EXPECT_EQ(Sprintf("%d %d %v", {whole, big, big}), "404 1000000 1e+06");
  EXPECT_EQ(Sprintf("%d|%5d|%d|%d", {fraction, fraction, text, null}), "2.5|  2.5|not found|<nil>");
  EXPECT_EQ(Sprintf("%x %x %X", {"hi", whole, text}), "6869 194 6E6F7420666F756E64");
  EXPECT_EQ(Sprintf("%s", {std::string_view("a\0b", 3)}), std::string("a\0b", 3));
}

TEST(SprintfTest, MismatchedFormatsAndValues) {
  struct Case {
    const char* format;
    const char* want;
  };
  // Each format is given the two values 7 and "x".
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"%d", "7"},
      {"%d %s %d", "7 x %!d(MISSING)"},
      {"%d %s %v %x", "7 x %!v(MISSING) %!x(MISSING)"},
      {"100%%", "100%"},
      {"%d%%", "7%"},
      {"%5%", "%"},
      {"%", "%!(NOVERB)"},
      {"%d %-", "7 %!(NOVERB)"},
      {"%q %d", "%!q(7) x"},
      {"%d %z %d", "7 %!z(x) %!d(MISSING)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sprintf(c.format, {7, "x"}), c.want) << c.format;
  }
  EXPECT_EQ(Sprintf("", {0}), "");
  EXPECT_EQ(Sprintf("%d", {}), "%!d(MISSING)");
}

TEST(SprintfTest, HugeWidthIsBounded) {
  // Widths saturate instead of overflowing; a format from a database cannot exhaust memory.
  EXPECT_LE(Sprintf("%99999999999999999999d", {1}).size(), 1'000'000u);
}

}  // namespace
}  // namespace mmlgw::mmlp
