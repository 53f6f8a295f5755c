/*
 * Checks the table renderers by comparing their whole output, byte for byte, with expected text.
 * Descriptions are built by small helpers, rows are parsed from JSON literals, and both go through
 * the "getdb" or "getnf" entry point, so layout, alias lookup, value texts, padding and the End
 * line are tested together. Two table-driven tests hold the edge cases and the failure lines. The
 * tests that look at warnings and trace lines create their log capture before they render, since
 * the lines are written while the table is drawn.
 */
#include "lib/render/table.h"

#include <gtest/gtest.h>

#include "lib/testutil/log_capture.h"

namespace mmlgw::mmlp {
namespace {

using testutil::LogCapture;

// An empty `alias` means the value itself is shown. With labels, the value is read as an integer
// and picks a label by position, counting from 0.
ColOutput Col(std::string name, std::string display, int64_t length,
              std::vector<std::string> alias = {}) {
  return ColOutput{std::move(name), std::move(display), length, std::move(alias)};
}

AnswerJson Json(const char* text) { return AnswerJson::parse(text); }

// Spaces go between neighbours, so a single item gets none and keeps its own trailing space, and
// two empty items still give one gap.
TEST(FormatHelpersTest, LineBySpaceAndTitle) {
  EXPECT_EQ(formatLineBySpace({"a", "b", "c"}, 2), "a  b  c");
  EXPECT_EQ(formatLineBySpace({"a "}, 3), "a ");
  EXPECT_EQ(formatLineBySpace({}, 3), "");
  EXPECT_EQ(formatLineBySpace({"", ""}, 1), " ");
  // Here a count of 0 or less joins the items with no gap. The rule that 0 means one space belongs
  // to MakeLayout, not to this helper.
  EXPECT_EQ(formatLineBySpace({"a", "b"}, 0), "ab");
  EXPECT_EQ(formatLineBySpace({"a", "b"}, -2), "ab");
  EXPECT_EQ(formatTitle("Users"), "Users\n-----\n");
  EXPECT_EQ(formatTitle(""), "\n\n");
  // The two characters take three bytes each in UTF-8, so the underline has six dashes.
  EXPECT_EQ(formatTitle("\xe4\xb8\xad\xe6\x96\x87"), "\xe4\xb8\xad\xe6\x96\x87\n------\n");
}

// A description with two columns of widths 4 and 6, default separator and alignment.
MmlOutput TwoColumns() {
  // With the default separator of one space a line that fits is 4 + 1 + 6 = 11 bytes, which is
  // what the expected texts below are padded to.
  MmlOutput output;
  output.Cols = {Col("id", "ID", 4), Col("name", "Name", 6)};
  output.End = "(%d rows)\n";
  return output;
}

TEST(TableTest, GetdbTable) {
  MmlOutput output = TwoColumns();
  // The second row has its members in the opposite order: cells are matched to columns by member
  // name, not by position.
  EXPECT_EQ(ParseTableOutput(output,
                             Json(R"({"rows":[{"id":1,"name":"ab"},{"name":"cdefgh","id":22}]})")),
            "ID   Name  \n"
            "\n"
            "1    ab    \n"
            "22   cdefgh\n"
            "\n"
            "(2 rows)\n");
}

TEST(TableTest, GetnfTable) {
  MmlOutput output;
  output.SepSpaceNum = 3;
  output.AlignmentM = "Right";
  // The heading "NE ID" raises the first width from 2 to 5. In the alias column 1 gives "on",
  // while "x" is no integer, counts as 0 and gives "off". The absent load of the last row shows as
  // <nil>.
  output.Cols = {Col("neId", "NE ID", 2), Col("state", "State", 5, {"off", "on"}),
                 Col("load", "Load", 6)};
  output.End = "Total: %d\n";
  EXPECT_EQ(ParseNFTableOutput(output, Json(R"([
      {"neId":"ne-1","state":1,"load":0.5},
      {"neId":"ne-22","state":0,"load":1000000},
      {"neId":"ne-3","state":"x"}])")),
            "NE ID   State     Load\n"
            "\n"
            " ne-1      on      0.5\n"
            "ne-22     off    1e+06\n"
            " ne-3     off    <nil>\n"
            "\n"
            "Total: 3\n");
}

// When the spare space is odd the extra byte goes to the left: "1" in 4 bytes has three to spare
// and becomes two spaces, the digit and one space. "Name" in 6 bytes has two, split evenly.
TEST(TableTest, MiddleAlignment) {
  MmlOutput output = TwoColumns();
  output.AlignmentM = "Middle";
  EXPECT_EQ(ParseNFTableOutput(output, Json(R"([{"id":1,"name":"abc"}])")),
            " ID   Name \n\n  1    abc \n\n(1 rows)\n");
}

TEST(TableTest, EdgeCases) {
  struct Case {
    const char* name;
    MmlOutput output;
    bool nf;  // ParseNFTableOutput instead of ParseTableOutput
    const char* json;
    const char* want;
  };
  MmlOutput sep0 = TwoColumns();
  // A separator of 0 is raised to one space, so the lines keep their 11 bytes. The empty End
  // leaves just the two line feeds after the last row.
  sep0.SepSpaceNum = 0;
  sep0.End = "";
  MmlOutput narrow;
  narrow.Cols = {Col("a", "Abcdef", 2), Col("b", "B", 1)};
  MmlOutput wide;
  wide.Cols = {Col("a", "A", 6), Col("b", "B", 1)};
  MmlOutput alias;
  // The alias case runs through the lookup: 1 and "1" give "on"; 0, "x" and an absent member give
  // "off", the last two because text that is no integer counts as 0; 2 and -1 lie outside the two
  // labels and give three spaces.
  alias.Cols = {Col("s", "S", 3, {"off", "on"})};
  MmlOutput single = TwoColumns();
  MmlOutput list = TwoColumns();
  // The list form needs both this flag and exactly one row; with two rows the same description
  // draws a normal table. In the list, names are right-aligned to the longest one and values keep
  // their column's padding.
  list.SingleList = true;
  MmlOutput empty_end;
  // Without columns the heading and rows are empty but their line feeds stay: two after the
  // heading, two between three rows and two before End, six in all.
  empty_end.End = "%d";
  MmlOutput bytes;
  // The heading is six bytes long, so a width of 0 becomes 6 and "ab" is followed by four spaces,
  // although the heading shows just two characters.
  bytes.Cols = {Col("a", "\xe4\xb8\xad\xe6\x96\x87", 0)};
  bytes.End = "%d";
  // A null or missing member gives three line feeds before End, an empty array four: two after the
  // heading and two before End, with no row between them.
  const Case cases[] = {
      {"every line is 11 bytes", sep0, true, R"([{"id":1,"name":"x"},{"id":2}])",
       "ID   Name  \n\n1    x     \n2    <nil> \n\n"},
      {"display widens the column", narrow, true, R"([{"a":1,"b":2}])", "Abcdef B\n\n1      2\n\n"},
      {"wider value pushes the line", wide, true, R"([{"a":"0123456789","b":"z"}])",
       "A      B\n\n0123456789 z\n\n"},
      {"number at one million", wide, true, R"([{"a":1000000,"b":999999}])",
       "A      B\n\n1e+06  999999\n\n"},
      {"alias labels", alias, true, R"([{"s":1},{"s":0},{"s":"x"},{},{"s":2},{"s":-1},{"s":"1"}])",
       "S  \n\non \noff\noff\noff\n   \n   \non \n\n"},
      {"one row, no list", single, true, R"([{"id":1,"name":"a"}])",
       "ID   Name  \n\n1    a     \n\n(1 rows)\n"},
      {"one row as a list", list, true, R"([{"id":1,"name":"a"}])",
       "  ID:  1   \nName:  a     \n\n(1 rows)\n"},
      {"one row as a list (getdb)", list, false, R"({"r":[{"id":1,"name":"a"}]})",
       "  ID:  1   \nName:  a     \n\n(1 rows)\n"},
      {"two rows with SingleList", list, true, R"([{"id":1},{"id":2}])",
       "ID   Name  \n\n1    <nil> \n2    <nil> \n\n(2 rows)\n"},
      {"member null: three line feeds", single, false, R"({"rows":null})",
       "ID   Name  \n\n\n(0 rows)\n"},
      {"no member: three line feeds", single, false, R"({})", "ID   Name  \n\n\n(0 rows)\n"},
      {"empty array: four line feeds", single, false, R"({"rows":[]})",
       "ID   Name  \n\n\n\n(0 rows)\n"},
      {"empty array (getnf)", single, true, R"([])", "ID   Name  \n\n\n\n(0 rows)\n"},
      {"no columns", empty_end, true, R"([{"a":1},{"b":2},{}])", "\n\n\n\n\n\n3"},
      {"widths count bytes", bytes, true, R"([{"a":"ab"}])",
       "\xe4\xb8\xad\xe6\x96\x87\n\nab    \n\n1"},
      {"first member of the wrapper", single, false, R"({"rows":[{"id":5}],"other":[]})",
       "ID   Name  \n\n5    <nil> \n\n(1 rows)\n"},
  };
  for (const auto& c : cases) {
    std::string got = c.nf ? ParseNFTableOutput(c.output, Json(c.json))
                           : ParseTableOutput(c.output, Json(c.json));
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// A width or separator with digits too many pads as far as kMaxPadding, never by the number
// written: each cell would have been that many spaces.
TEST(TableTest, PaddingIsCapped) {
  MmlOutput output;
  // The second width of 2 is raised to 4 by "Name", which is why "b" is expected with three spaces
  // after it.
  output.Cols = {Col("id", "ID", int64_t{1} << 50), Col("name", "Name", 2)};
  output.SepSpaceNum = int64_t{1} << 50;
  output.End = "(%d)\n";
  const std::string wide(kMaxPadding, ' ');
  // The heading cell is "ID" filled up to 4096 bytes, followed by a separator of another 4096
  // spaces.
  const std::string header = "ID" + wide.substr(2) + wide + "Name";
  EXPECT_EQ(ParseNFTableOutput(output, Json(R"([{"id":"a","name":"b"}])")),
            header + "\n\n" + "a" + wide.substr(1) + wide + "b   " + "\n\n(1)\n");
  const RenderLayout layout = MakeLayout(output);
  EXPECT_EQ(layout.cols[0].Length, kMaxPadding);
  EXPECT_EQ(layout.sepSpaceNum, kMaxPadding);
  // A heading wider than the cap still widens its column to itself.
  output.Cols[0].Display = std::string(kMaxPadding + 10, 'H');
  // The cap is applied before the width is raised to the heading, so 2^50 first becomes 4096 and
  // then 4106. In the other order the heading would be wider than its own column.
  EXPECT_EQ(MakeLayout(output).cols[0].Length, kMaxPadding + 10);
}

TEST(TableTest, WideValueWarns) {
  LogCapture capture(log::LogLevel::kWarn);
  MmlOutput output;
  output.Cols = {Col("a", "A", 6)};
  std::string table = ParseNFTableOutput(output, Json(R"([{"a":"0123456789"}])"));
  EXPECT_EQ(table, "A     \n\n0123456789\n\n");
  // The value has 10 bytes for a width of 6. It is printed whole, and one warning is expected, for
  // that cell; the heading fits and adds none.
  EXPECT_EQ(capture.Matching("len(str=0123456789)=10 more length=6").size(), 1u);
}

TEST(TableTest, DescriptionIsNotChanged) {
  MmlOutput output;
  output.Cols = {Col("a", "Abcdef", 2)};
  ParseNFTableOutput(output, Json(R"([{"a":1}])"));
  // The layout widens its own column to 6 bytes for "Abcdef"; the caller's description must keep
  // the 2 it was given, so that it can be used for further tables.
  EXPECT_EQ(output.Cols[0].Length, 2);
}

TEST(TableTest, BadInputGivesFailureLine) {
  MmlOutput output = TwoColumns();
  struct Case {
    bool nf;
    const char* json;
    const char* want;
  };
  // One bad row replaces the whole table by the failure line, even after good rows. Rows are
  // numbered from 1 in the text, so the 7 behind one valid object is reported as row 2.
  const Case cases[] = {
      {false, R"([1])",
       "RetCode = -1 operation failed: unexpected answer: the table element is an array, not an "
       "object\n\n"},
      {false, R"({"rows":"x"})",
       "RetCode = -1 operation failed: unexpected answer: the rows are a string, not an array\n\n"},
      {false, R"({"rows":[{"id":1},7]})",
       "RetCode = -1 operation failed: unexpected answer: row 2 is a number, not an object\n\n"},
      {true, R"({"id":1})",
       "RetCode = -1 operation failed: unexpected answer: the rows are an object, not an "
       "array\n\n"},
      {true, R"([null])",
       "RetCode = -1 operation failed: unexpected answer: row 1 is null, not an object\n\n"},
  };
  for (const auto& c : cases) {
    std::string got =
        c.nf ? ParseNFTableOutput(output, Json(c.json)) : ParseTableOutput(output, Json(c.json));
    EXPECT_EQ(got, c.want) << c.json;
  }
}

TEST(TableTest, TraceLines) {
  LogCapture capture(log::LogLevel::kTrace);
  MmlOutput output = TwoColumns();
  // Two rows with different values let each expected line match one entry: "str=1" belongs to the
  // first row alone, where a width of 4 less one byte leaves spaceLne=3.
  ParseNFTableOutput(output, Json(R"([{"id":1,"name":"ab"},{"id":2,"name":"cd"}])"));
  EXPECT_EQ(capture.Matching("coln: {id ID 4 []}").size(), 1u);
  EXPECT_EQ(capture.Matching("fmtColName: ID   Name  ").size(), 1u);
  EXPECT_EQ(capture.Matching("colnv: map[id:1 name:ab]").size(), 1u);
  EXPECT_EQ(capture.Matching("colValues: [2    cd    ]").size(), 1u);
  EXPECT_EQ(capture.Matching("fmtColValues: [1    ab     2    cd    ]").size(), 1u);
  // Each cell's padding, as the rows are drawn.
  EXPECT_EQ(
      capture.Matching("length=4, spaceLne=3, alignment=Left, str=1, retStr=1   ").size(), 1u);
  // A log entry is one line: the table's line feeds are written as "\n".
  EXPECT_EQ(capture
                .Matching(R"(retFmtCols:\nID   Name  \n\n1    ab    \n2    cd    \n\n(2 rows))")
                .size(),
            1u);
}

}  // namespace
}  // namespace mmlgw::mmlp
