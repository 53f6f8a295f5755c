#include "lib/render/align.h"

#include <gtest/gtest.h>

#include "lib/render/table.h"
#include "lib/testutil/log_capture.h"

namespace mmlgw::mmlp {
namespace {

using testutil::LogCapture;

TEST(ParseAlignmentOutputTest, Padding) {
  struct Case {
    int64_t width;
    const char* alignment;
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {6, "Left", "abc", "abc   "},
      {6, "Right", "abc", "   abc"},
      {6, "Middle", "abc", "  abc "},  // odd padding: the extra space goes in front
      {6, "Middle", "abcd", " abcd "},
      {7, "Middle", "a", "   a   "},
      {2, "Left", "abcde", "abcde"},
      {2, "Right", "abcde", "abcde"},
      {2, "Middle", "abcde", "abcde"},
      {2, "Other", "abcde", ""},
      {0, "Left", "", ""},
      {0, "Right", "", ""},
      {0, "Middle", "", ""},
      {6, "left", "abc", ""},  // names are compared exactly
      {6, "", "abc", ""},
      {3, "Left", "", "   "},
      {-5, "Right", "ab", "ab"},
      {6, "Left", "\xe4\xb8\xad\xe6\x96\x87", "\xe4\xb8\xad\xe6\x96\x87"},  // 6 bytes wide
      {7, "Right", "\xe4\xb8\xad\xe6\x96\x87", " \xe4\xb8\xad\xe6\x96\x87"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseAlignmentOutput(c.width, c.alignment, c.text), c.want)
        << c.width << " " << c.alignment << " " << c.text;
  }
}

TEST(ParseAlignmentOutputTest, WarnsOnceWhenTextIsWider) {
  LogCapture capture(log::LogLevel::kWarn);
  EXPECT_EQ(ParseAlignmentOutput(2, "Right", "abcde"), "abcde");
  auto warnings = capture.Matching("len(str=abcde)=5 more length=2");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("[warn"), std::string::npos) << warnings[0];
  EXPECT_EQ(capture.Lines().size(), 1u);
  EXPECT_EQ(ParseAlignmentOutput(5, "Left", "abcde"), "abcde");
  EXPECT_EQ(capture.Lines().size(), 1u);
}

TEST(ParseAlignmentOutputTest, TraceLines) {
  LogCapture capture(log::LogLevel::kTrace);
  ParseAlignmentOutput(5, "Right", "ab");
  EXPECT_EQ(capture.Matching("retStr:   ab").size(), 1u);
  EXPECT_EQ(capture.Matching("length=5, spaceLne=3, alignment=Right, str=ab, retStr=   ab").size(),
            1u);
}

ColOutput Col(std::string name, std::string display, int64_t length,
              std::vector<std::string> alias = {}) {
  return ColOutput{std::move(name), std::move(display), length, std::move(alias)};
}

TEST(AlignedListTest, DefaultAlignmentsLineUpTheColons) {
  MmlOutput output;
  output.Cols = {Col("a", "ab", 3), Col("b", "abcd", 5), Col("c", "abcdef", 2)};
  output.End = "(%d record)\n";
  AnswerJson row = AnswerJson::parse(R"({"c":"xyz","a":1,"b":"on"})");
  EXPECT_EQ(FormatAlignedList(MakeLayout(output), row),
            "    ab:  1  \n"
            "  abcd:  on   \n"
            "abcdef:  xyz   \n"
            "\n"
            "(1 record)\n");
}

TEST(AlignedListTest, Cases) {
  struct Case {
    const char* name;
    MmlOutput output;
    const char* row;
    const char* want;
  };
  MmlOutput alias;
  alias.Cols = {Col("state", "State", 0, {"off", "on"})};
  MmlOutput absent;
  absent.Cols = {Col("x", "X", 6), Col("y", "Y", 1)};
  MmlOutput none;
  none.End = "END %d";
  MmlOutput aligned;
  aligned.AlignmentSN = "Left";
  aligned.AlignmentSV = "Right";
  aligned.Cols = {Col("n", "N", 4), Col("name", "Name", 0)};
  MmlOutput unknown;
  unknown.AlignmentSN = "right";
  unknown.Cols = {Col("n", "N", 4)};
  const Case cases[] = {
      {"alias labels are not applied", alias, R"({"state":1})", "State:  1    \n\n"},
      {"absent member", absent, R"({"y":2})", "X:  <nil> \nY:  2\n\n"},
      {"no columns", none, R"({"a":1})", "\n\nEND 1"},
      {"list alignments", aligned, R"({"n":7,"name":"ab"})", "N   :     7\nName:    ab\n\n"},
      {"unknown alignment", unknown, R"({"n":7})", ":  7   \n\n"},
      {"exponent value", absent, R"({"x":1000000,"y":"long value"})",
       "X:  1e+06 \nY:  long value\n\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatAlignedList(MakeLayout(c.output), AnswerJson::parse(c.row)), c.want) << c.name;
  }
}

}  // namespace
}  // namespace mmlgw::mmlp
