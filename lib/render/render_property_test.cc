// Random and malformed answers and descriptions: rendering must always come back with text of
// the shape the shell relies on, whatever the answer held.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <random>
#include <string>

#include "lib/render/format.h"
#include "lib/render/json_indent.h"
#include "lib/render/render.h"
#include "lib/render/table.h"
#include "lib/render/table_reader.h"
#include "lib/testutil/log_capture.h"
#include "lib/text/safe_text.h"
#include "lib/text/utf8.h"

namespace mmlgw::mmlp {
namespace {

using testutil::LogCapture;

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool Chance(int percent) { return Int(1, 100) <= percent; }
  template <class T>
  const T& Pick(const std::vector<T>& items) {
    return items[static_cast<size_t>(Int(0, static_cast<int>(items.size()) - 1))];
  }

  std::string Name() {
    return Pick<std::string>(
        {"a", "b", "id", "error", "code", "msg", "errorCode", "errorInfo", "data", "", "\xc3\xa9"});
  }

  // A JSON text built by hand, so that numbers and escapes vary in spelling.
  std::string Value(int depth) {
    switch (Int(0, depth > 3 ? 4 : 7)) {
      case 0:
        return Pick<std::string>({"0", "-0", "1e6", "1000000", "12345678901234567890", "0.00001",
                                  "-3.25", "1E+2", "999999", "1e308", "-1e-320", "42"});
      case 1:
        return Pick<std::string>({R"("x")", R"("")", R"("4x")", R"("\u00e9\n\"")", R"("42")",
                                  R"("a b")", "\"%d%s%\"", R"("\ud83d\ude00")"});
      case 2:
        return Pick<std::string>({"true", "false"});
      case 3:
      case 4:
        return "null";
      case 5: {
        std::string out = "[";
        for (int n = Int(0, 4), i = 0; i < n; ++i) out += (i ? "," : "") + Value(depth + 1);
        return out + "]";
      }
      default: {
        std::string out = "{";
        for (int n = Int(0, 4), i = 0; i < n; ++i) {
          out += (i ? "," : "") + ("\"" + Name() + "\":") + Value(depth + 1);
        }
        return out + "}";
      }
    }
  }

  // Mostly answer-shaped bodies, some random values, some broken bytes.
  std::string Body() {
    std::string body;
    switch (Int(0, 5)) {
      case 0:
        body = "{\"" + Name() + "\":[{\"" + Name() + "\":" + Rows() + "}]}";
        break;
      case 1:
        body = "{\"" + Name() + "\":" + Rows() + "}";
        break;
      case 2:
        body = R"({"error":)" + Value(1) + "}";
        break;
      default:
        body = Value(0);
    }
    if (Chance(15) && !body.empty())
      body.resize(static_cast<size_t>(Int(0, static_cast<int>(body.size()))));
    if (Chance(15) && !body.empty()) {
      body[static_cast<size_t>(Int(0, static_cast<int>(body.size()) - 1))] =
          static_cast<char>(Int(0, 255));
    }
    if (Chance(10)) body = Pick<std::string>({"", " ", "\xff", "{", "[[[", "nul", "\"\\", "{}{}"});
    return body;
  }

  std::string Rows() {
    if (Chance(20)) return Value(1);
    std::string out = "[";
    for (int n = Int(0, 4), i = 0; i < n; ++i) {
      out += i ? "," : "";
      out += Chance(85) ? Row() : Value(2);
    }
    return out + "]";
  }

  std::string Row() {
    std::string out = "{";
    for (int n = Int(0, 5), i = 0; i < n; ++i) {
      out += (i ? "," : "") + ("\"" + Name() + "\":") + Value(2);
    }
    return out + "}";
  }

  std::string Format() {
    return Pick<std::string>({"", "%d", "%s", "%v %d", "%d %v\n", "%", "%-5.2x|%+v", "%q", "%%%d%%",
                              "%0*d", "%999999999999d", "ok %.3s %5d\n"});
  }

  MmlOutput Description() {
    MmlOutput output;
    output.RetFmt =
        Pick<std::string>({"getdb", "GETNF", "getnf", "putdb", "postdb", "deletedb", "", "other"});
    output.RetMsg = Format();
    output.ErrMsg = Format();
    output.End = Format();
    output.Title = Pick<std::string>({"", "T", "\xe4\xb8\xad"});
    output.SingleList = Chance(50);
    output.SepSpaceNum = Int(-3, 4);
    const std::vector<std::string> alignments = {"", "Left", "Right", "Middle", "left", "x"};
    output.AlignmentM = Pick(alignments);
    output.AlignmentSN = Pick(alignments);
    output.AlignmentSV = Pick(alignments);
    for (int n = Int(0, 4), i = 0; i < n; ++i) {
      ColOutput col;
      col.Name = Name();
      col.Display = Pick<std::string>({"", "A", "Long heading"});
      col.Length = Int(-5, 20);
      for (int a = Int(0, 3), j = 0; j < a; ++j) col.Alias.push_back(Name());
      output.Cols.push_back(col);
    }
    return output;
  }

 private:
  std::mt19937 rng_;
};

// True when one of the description's formats may cut a text: a precision counts bytes, so it
// may end a text in the middle of a UTF-8 sequence (as the format's author asked for).
bool FormatsCutText(const MmlOutput& output) {
  for (const std::string* format : {&output.RetMsg, &output.ErrMsg, &output.End}) {
    if (format->find('.') != std::string::npos) return true;
  }
  return false;
}

constexpr std::string_view kFailurePrefix = "RetCode = -1 operation failed: ";

// What holds for every rendered answer, whatever the body: the renderer adds no carriage return
// of its own (the shell owns the line endings), a failure line is a whole paragraph, and text
// stays valid UTF-8 when the answer was.
void ExpectShellSafe(const std::string& text, const std::string& body, const MmlOutput& output) {
  if (body.find('\r') == std::string::npos) {
    EXPECT_EQ(text.find('\r'), std::string::npos) << body;
  }
  if (text.starts_with(kFailurePrefix)) {
    EXPECT_TRUE(text.ends_with("\n\n")) << body;
  }
  if (text::IsValidUtf8(body) && !FormatsCutText(output)) {
    EXPECT_TRUE(text::IsValidUtf8(text)) << body;
  }
}

// Table answers are read straight from their text where they have the plain shape; the text and
// the outcome must be exactly those of decoding the answer first.
void ExpectSameAsGeneralPath(std::string_view mode, const MmlOutput& output,
                             const HttpAnswer& answer, const std::string& text,
                             const CommandOutcome& outcome) {
  CommandOutcome general_outcome;
  const std::string general =
      ParseOutputResponse(mode, output, answer, {.readTablesDirectly = false}, &general_outcome);
  EXPECT_EQ(text, general) << answer.Body;
  EXPECT_EQ(outcome.failed, general_outcome.failed) << answer.Body;
  EXPECT_EQ(outcome.retCode, general_outcome.retCode) << answer.Body;
  EXPECT_EQ(outcome.httpStatus, general_outcome.httpStatus) << answer.Body;
}

void RenderMany(Generator& gen, int rounds) {
  const std::vector<int> statuses = {0, 200, 201, 202, 203, 204, 404, 500};
  for (int i = 0; i < rounds; ++i) {
    MmlOutput output = gen.Description();
    HttpAnswer answer{gen.Pick(statuses), "status", gen.Body()};
    const std::string mode = gen.Chance(30) ? "json" : "table";
    CommandOutcome outcome;
    std::string text = ParseOutputResponse(mode, output, answer, {}, &outcome);
    ExpectSameAsGeneralPath(mode, output, answer, text, outcome);
    if (mode == "json") {
      // The status header, then the indented body (empty when it is no JSON) and a line feed.
      const std::string header = fmt::format("StatusCode = {}  status status\n\n", answer.StatusCode);
      ASSERT_TRUE(text.starts_with(header)) << answer.Body;
      EXPECT_TRUE(text.ends_with(text::TerminalSafe(IndentJson(answer.Body)) + "\n"))
          << answer.Body;
    }
    ExpectShellSafe(text, answer.Body, output);
    EXPECT_TRUE(text::IsTerminalSafe(text)) << answer.Body;
  }
}

TEST(RenderPropertyTest, RandomAnswers) {
  Generator gen(20241215);
  RenderMany(gen, 4000);
}

// Tables of plain values, the answers the direct reader is for, with what it must leave to the
// general path mixed in: repeated names, arrays and objects as values, rows that are no objects,
// numbers in every spelling, escapes, white space between the tokens, broken bytes.
TEST(RenderPropertyTest, DirectTableReaderMatchesTheGeneralPath) {
  Generator gen(20261217);
  const std::vector<std::string> names = {"id", "name", "role", "\xc3\xa9", "a\\u0062", ""};
  const std::vector<std::string> scalars = {
      "0", "-0", "-0.0", "1e6", "1000000", "12345678901234567890", "18446744073709551616",
      "-9223372036854775809", "0.00001", "-3.25", "1E+2", "1e308", "1e400", "-1e-320", "42", "01",
      "true", "false", "null", R"("x")", R"("")", R"("4x")", R"("2")", R"("\u00e9\n\"")",
      R"("\ud83d\ude00")", R"("\u0000")", R"("\ud800")", R"("\u001b[2J")", "\"\xc2\x9b\"",
      "\"\xff\"", "\"tab\there\"", "[1]", "{}", R"({"id":1})"};
  const std::vector<std::string> spaces = {"", "", "", " ", "\n  ", "\t", "\r\n"};
  int direct = 0;
  const int rounds = 3000;
  for (int i = 0; i < rounds; ++i) {
    MmlOutput output = gen.Description();
    output.RetFmt = gen.Pick<std::string>({"getnf", "getdb", "GetNF"});
    output.Cols.clear();
    for (int n = gen.Int(1, 4), c = 0; c < n; ++c) {
      ColOutput col;
      col.Name = gen.Pick<std::string>({"id", "name", "role", "\xc3\xa9", "ab", "", "missing"});
      col.Display = gen.Pick<std::string>({"ID", "Name", "A much longer heading"});
      col.Length = gen.Int(-2, 12);
      if (gen.Chance(30)) col.Alias = {"off", "on", "\x1b[31m"};
      output.Cols.push_back(col);
    }
    auto space = [&] { return gen.Pick(spaces); };
    auto rows_text = [&] {
      std::string rows = "[";
      for (int n = gen.Int(0, 4), r = 0; r < n; ++r) {
        if (r) rows += "," + space();
        if (gen.Chance(5)) {
          rows += gen.Pick(scalars);
          continue;
        }
        rows += "{" + space();
        for (int m = gen.Int(0, 5), k = 0; k < m; ++k) {
          if (k) rows += ",";
          rows += space() + "\"" + gen.Pick(names) + "\"" + space() + ":" + space() +
                  (gen.Chance(85) ? gen.Pick(scalars).substr(0, gen.Chance(97) ? 99 : 1)
                                  : gen.Value(2));
        }
        rows += space() + "}";
      }
      return rows + space() + "]";
    };
    // Now and then the member holding the rows comes twice: the general path shows the rows of
    // the second at the place of the first.
    std::string rows = rows_text();
    if (gen.Chance(10)) rows += ",\"" + gen.Pick<std::string>({"data", "rows"}) + "\":" + rows_text();
    std::string body = output.RetFmt == "getdb"
                           ? "{\"data\":[{\"rows\":" + rows + "}" + (gen.Chance(10) ? ",1" : "") + "]}"
                           : "{" + space() + "\"data\":" + space() + rows + space() + "}";
    if (gen.Chance(5)) body += gen.Pick<std::string>({" x", "\n", "{}"});
    if (gen.Chance(5)) body.insert(1, "\"more\":" + gen.Value(0) + ",");
    HttpAnswer answer{gen.Pick<int>({200, 201, 204, 404}), "OK", body};
    const std::string mode = "table";
    CommandOutcome outcome;
    const std::string text = ParseOutputResponse(mode, output, answer, {}, &outcome);
    ExpectSameAsGeneralPath(mode, output, answer, text, outcome);
    if (answer.StatusCode < 300 && ReadTableDirectly(output, body)) ++direct;
  }
  // About one case in seven is read directly (a repeated name or one bad value anywhere sends the
  // whole answer the general way); the comparison above means little if far fewer were.
  EXPECT_GT(direct, rounds / 10);
}

// Past its size limit the direct reader leaves even a plain table to the general path.
TEST(RenderPropertyTest, DirectTableReaderLeavesLargeAnswers) {
  MmlOutput output;
  output.RetFmt = "getnf";
  output.Cols = {ColOutput{"id", "ID", 4, {}}};
  const std::string row = R"({"id":")" + std::string(1000, 'x') + R"("})";
  std::string body = R"({"data":[)" + row;
  while (body.size() + 1 + row.size() + 2 <= kMaxDirectTableBytes) body += "," + row;
  body += "]}";
  body.insert(1, kMaxDirectTableBytes - body.size(), ' ');  // exactly the limit
  EXPECT_TRUE(ReadTableDirectly(output, body).has_value());
  body.insert(1, " ");
  EXPECT_FALSE(ReadTableDirectly(output, body).has_value());
}

// Bodies nested as deep as the general path takes them, and one level more, which both refuse
// with the same failure line. The direct reader never goes deeper than the general path: an
// innermost empty array does not count for its parser, so 1,000 levels end in one; 1,000 levels
// of which the innermost holds a value go the general way, as the text shows either way.
TEST(RenderPropertyTest, DirectTableReaderNeverGoesDeeperThanTheGeneralPath) {
  MmlOutput output;
  output.RetFmt = "getnf";
  output.RetMsg = "ok\n";
  output.End = "(%d)\n";
  output.Cols = {ColOutput{"id", "ID", 4, {}}};
  struct Case {
    int depth;
    std::string innermost;
    bool direct;
  };
  for (const Case& c : {Case{kMaxJsonNesting, "", true}, Case{kMaxJsonNesting, "1", false},
                        Case{kMaxJsonNesting + 1, "", false}}) {
    // The outer object, the rows' array and the row are three levels; the row's member "x" holds
    // the rest, so that the row stays plain.
    const int inner = c.depth - 3;
    const std::string body = R"({"data":[{"id":1,"x":)" + std::string(inner, '[') + c.innermost +
                             std::string(inner, ']') + "}]}";
    HttpAnswer answer{200, "OK", body};
    const std::string mode = "table";
    CommandOutcome outcome;
    const std::string text = ParseOutputResponse(mode, output, answer, {}, &outcome);
    ExpectSameAsGeneralPath(mode, output, answer, text, outcome);
    EXPECT_EQ(ReadTableDirectly(output, body).has_value(), c.direct) << c.depth << c.innermost;
    EXPECT_EQ(text.starts_with(kFailurePrefix), c.depth > kMaxJsonNesting) << c.depth;
  }
}

TEST(RenderPropertyTest, RandomAnswersWithTraceLogging) {
  LogCapture capture(log::LogLevel::kTrace);
  Generator gen(7);
  RenderMany(gen, 300);
}

// An array of objects is a table (a list when it is one row and the description asks for that):
// the header, a blank line, a line per row (one empty line for no rows), a blank line and the End
// text with the row count. Anything else is the failure line.
TEST(RenderPropertyTest, RandomValuesThroughTheTableRenderers) {
  Generator gen(99);
  for (int i = 0; i < 2000; ++i) {
    MmlOutput output = gen.Description();
    const std::string json = gen.Value(0);
    AnswerJson value = AnswerJson::parse(json, nullptr, false);
    ExpectShellSafe(ParseTableOutput(output, value), json, output);
    ExpectShellSafe(ParseDBOperOutput(output, value), json, output);

    const std::string nf = ParseNFTableOutput(output, value);
    ExpectShellSafe(nf, json, output);
    const bool rows = value.is_array() &&
                      std::all_of(value.begin(), value.end(), [](const AnswerJson& row) {
                        return row.is_object();
                      });
    ASSERT_EQ(nf.starts_with(kFailurePrefix), !rows) << json;
    // One row of a single-row list is a list, not a table; a value may hold a line feed.
    if (!rows || (output.SingleList && value.size() == 1)) continue;
    if (json.find("\\n") != std::string::npos) continue;
    const std::string end = Sprintf(output.End, {static_cast<int64_t>(value.size())});
    ASSERT_TRUE(nf.ends_with("\n\n" + end)) << json;
    const std::string_view table(nf.data(), nf.size() - end.size());
    const auto lines = std::count(table.begin(), table.end(), '\n');
    EXPECT_EQ(lines, static_cast<long>(std::max<size_t>(value.size(), 1) + 3)) << json;
    EXPECT_EQ(table.find('\n') + 1, table.find("\n\n") + 1) << json;  // header, then a blank
  }
}

TEST(RenderPropertyTest, IndentKeepsTheValue) {
  Generator gen(5);
  for (int i = 0; i < 3000; ++i) {
    std::string json = gen.Body();
    std::string indented = IndentJson(json);
    auto original = nlohmann::ordered_json::parse(text::ToValidUtf8(json), nullptr, false);
    if (original.is_discarded()) {
      EXPECT_EQ(indented, "") << json;
      continue;
    }
    auto again = nlohmann::ordered_json::parse(text::ToValidUtf8(indented), nullptr, false);
    ASSERT_FALSE(again.is_discarded()) << json << "\n" << indented;
    EXPECT_EQ(again, original) << json;
    EXPECT_EQ(IndentJson(indented), indented) << json;  // indenting twice changes nothing
  }
}

}  // namespace
}  // namespace mmlgw::mmlp
