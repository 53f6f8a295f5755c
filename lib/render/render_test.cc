/*
 * Feeds canned HTTP answers to ParseOutputResponse and compares the whole rendered text, so a
 * changed space or newline fails a test. Small builders make a three-column user table and wrap
 * status and body into an answer; a test then alters the fields it is about. Related inputs sit in
 * case arrays run by one loop, which prints the case name on a mismatch because all cases share
 * one source line. A few tests go past the text and check the reported outcome, the captured log
 * lines, or ParseDBOperOutput called directly.
 */
#include "lib/render/render.h"

#include <gtest/gtest.h>

#include <optional>

#include "lib/render/failure_line.h"
#include "lib/render/json_indent.h"
#include "lib/testutil/log_capture.h"

namespace mmlgw::mmlp {
namespace {

using testutil::LogCapture;

// The length is a minimum width and not a cut: a value longer than it is printed whole and pushes
// the rest of its line to the right.
ColOutput Col(std::string name, std::string display, int64_t length,
              std::vector<std::string> alias = {}) {
  return ColOutput{std::move(name), std::move(display), length, std::move(alias)};
}

// RetMsg and ErrMsg put two spaces after the code, while the fixed line from ParseErrorOutput has
// one. The expected texts therefore also show which path made a failure line: "RetCode = -7
// operation" comes from ErrMsg, "RetCode = -1 operation" from ParseErrorOutput.
MmlOutput UserTable(std::string retFmt) {
  MmlOutput output;
  output.RetFmt = std::move(retFmt);
  output.RetMsg = "RetCode = %d  operation succeeded\n\n";
  output.ErrMsg = "RetCode = %d  operation failed: %s\n\n";
  output.Title = "Users";
  output.Cols = {Col("id", "ID", 4), Col("name", "Name", 6, {}), Col("role", "Role", 4)};
  output.End = "(Number of results = %d)\n";
  return output;
}

// The made-up reason, such as "200 Reason", shows up in the JSON mode's status header; the table
// texts don't contain it.
std::string Render(const MmlOutput& output, int status, std::string body,
                   std::string mode = "table") {
  HttpAnswer answer{status, std::to_string(status) + " Reason", std::move(body)};
  return ParseOutputResponse(mode, output, answer);
}

// In the getdb form the rows lie one level deeper than in getnf: first member, first array
// element, then that element's first member. "ID" is padded to 4 and followed by one separator,
// which gives the three spaces before "Name". Bob has no role, so <nil> is printed, five
// characters in a column of width 4.
TEST(ParseOutputResponseTest, GetdbTable) {
  EXPECT_EQ(Render(UserTable("getdb"), 200,
                   R"({"data":[{"users":[{"id":1,"name":"alice","role":"admin"},
                                         {"id":20,"name":"bob"}]}]})"),
            "RetCode = 0  operation succeeded\n"
            "\n"
            "Users\n"
            "-----\n"
            "ID   Name   Role\n"
            "\n"
            "1    alice  admin\n"
            "20   bob    <nil>\n"
            "\n"
            "(Number of results = 2)\n");
}

TEST(ParseOutputResponseTest, GetnfTable) {
  MmlOutput output = UserTable("getnf");
  // A numeric value is used as a zero-based index into the aliases: role 1 prints "admin" and role
  // 0 prints "user".
  output.Cols[2].Alias = {"user", "admin"};
  EXPECT_EQ(
      Render(output, 201,
             R"({"items":[{"id":1,"name":"alice","role":1},{"id":2,"name":"bob","role":0}]})"),
      "RetCode = 0  operation succeeded\n"
      "\n"
      "Users\n"
      "-----\n"
      "ID   Name   Role\n"
      "\n"
      "1    alice  admin\n"
      "2    bob    user\n"
      "\n"
      "(Number of results = 2)\n");
}

// With SingleList set and exactly one row, the table becomes a list. Names are right-aligned to
// the longest heading, 4 here, and values are padded to their column's length, so "carol" gets one
// space to reach 6. The mixed-case RetFmt also shows that letter case does not matter.
TEST(ParseOutputResponseTest, SingleRowList) {
  MmlOutput output = UserTable("GetNF");
  output.SingleList = true;
  EXPECT_EQ(Render(output, 200, R"({"items":[{"id":7,"name":"carol","role":"ops"}]})"),
            "RetCode = 0  operation succeeded\n"
            "\n"
            "Users\n"
            "-----\n"
            "  ID:  7   \n"
            "Name:  carol \n"
            "Role:  ops \n"
            "\n"
            "(Number of results = 1)\n");
}

TEST(ParseOutputResponseTest, WriteOperationLine) {
  MmlOutput output = UserTable("putDB");
  // The first configured column decides what is shown, not the first member of the body: "count"
  // is printed although "id" comes first in the JSON.
  output.Cols = {Col("count", "Updated rows", 0, {"zero"}), Col("id", "ID", 4)};
  EXPECT_EQ(Render(output, 200, R"({"result":{"id":3,"count":2}})"),
            "RetCode = 0  operation succeeded\n\nUpdated rows = 2\n\n");
  output.RetFmt = "deletedb";
  EXPECT_EQ(Render(output, 202, R"({"result":{"id":3}})"),
            "RetCode = 0  operation succeeded\n\nUpdated rows = <nil>\n\n");
  output.RetFmt = "postdb";
  // With no columns there is no value to report, and the success line stands alone.
  output.Cols.clear();
  EXPECT_EQ(Render(output, 200, R"({"result":{"id":3}})"), "RetCode = 0  operation succeeded\n\n");
}

TEST(ParseOutputResponseTest, SuccessCases) {
  struct Case {
    const char* name;
    std::string retFmt;
    int status;
    std::string body;
    std::string want;
  };
  const std::string ok = "RetCode = 0  operation succeeded\n\n";
  // Ends with the newline that closes the heading line, so each expected text below starts with
  // the blank line that follows the headings.
  const std::string head = ok + "Users\n-----\nID   Name   Role\n";
  // An answer that holds no table at all gives an empty text, without even the success line,
  // whereas a table with null or empty rows still gets title, headings and a count of 0. Those two
  // differ by one newline: null rows take a shortcut in TryParseTableOutput, while an empty array
  // goes through the normal row rendering. A blank body is different again and counts as plain
  // success.
  const Case cases[] = {
      {"getdb empty array", "getdb", 200, R"({"data":[]})", ""},
      {"getnf empty array", "getnf", 200, R"({"data":[]})", ""},
      {"getdb no member", "getdb", 200, R"({})", ""},
      {"getdb null body", "getdb", 200, "null", ""},
      {"getdb member null", "getdb", 200, R"({"data":[{"rows":null}]})",
       head + "\n\n(Number of results = 0)\n"},
      {"getdb inner empty array", "getdb", 200, R"({"data":[{"rows":[]}]})",
       head + "\n\n\n(Number of results = 0)\n"},
      {"capitals", "GetDB", 200, R"({"data":[{"rows":[{"id":1,"name":"a","role":"b"}]}]})",
       head + "\n1    a      b   \n\n(Number of results = 1)\n"},
      {"write op empty inner object", "putdb", 200, R"({"result":{}})", ""},
      {"write op no member", "deletedb", 200, R"({})", ""},
      {"other retFmt", "status", 200, R"({"anything":[1,2]})", ok},
      {"empty retFmt", "", 200, R"({"a":1})", ok},
      {"status 204 counts as success", "", 204, R"({})", ok},
      {"status 202", "", 202, R"({})", ok},
      // A successful answer without a body (204 No Content) is still a success.
      {"204 without body", "deletedb", 204, "", ok},
      {"200 with blank body", "getdb", 200, " \r\n", ok},
      {"first member in body order", "getnf", 200, R"({"b":[{"id":2}],"a":[{"id":1}]})",
       head + "\n2    <nil>  <nil>\n\n(Number of results = 1)\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Render(UserTable(c.retFmt), c.status, c.body), c.want) << c.name;
  }
}

// An empty title still costs two newlines, one after the title and one after its zero-length
// underline. They are the "\n\n" in front of the heading "A".
TEST(ParseOutputResponseTest, EmptyTitleAndRetMsg) {
  MmlOutput output = UserTable("getnf");
  output.Title = "";
  output.RetMsg = "";
  output.End = "";
  output.Cols = {Col("a", "A", 1)};
  EXPECT_EQ(Render(output, 200, R"({"x":[{"a":1}]})"), "\n\nA\n\n1\n\n");
  // Without a table format the answer consists of RetMsg alone, so an empty RetMsg leaves nothing
  // to print.
  output.RetFmt = "";
  EXPECT_EQ(Render(output, 200, R"({"x":[{"a":1}]})"), "");
}

TEST(ParseOutputResponseTest, FailureForms) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string want;
  };
  // An "error" object is preferred to a top-level code, and the two are not mixed: with both
  // present, the missing errorInfo prints <nil> instead of borrowing "msg". A code that does not
  // read as a whole number, such as "4x", becomes 0, and so does 1000000, which this renderer
  // writes as 1e+06. Without either form the body itself is printed as a map with sorted keys and
  // no RetCode. The statuses 203 and 205 take the failure path despite being in the 2xx range.
  const Case cases[] = {
      {"error object", 500, R"({"error":{"errorCode":1001,"errorInfo":"bad name"}})",
       "RetCode = 1001  operation failed: bad name\n\n"},
      {"errorCode as text", 400, R"({"error":{"errorInfo":"x","errorCode":"-7"}})",
       "RetCode = -7  operation failed: x\n\n"},
      {"errorCode at one million", 500, R"({"error":{"errorCode":1000000,"errorInfo":"big"}})",
       "RetCode = 0  operation failed: big\n\n"},
      {"errorInfo absent", 500, R"({"error":{"errorCode":5}})",
       "RetCode = 5  operation failed: <nil>\n\n"},
      {"errorInfo object", 500, R"({"error":{"errorCode":5,"errorInfo":{"z":1,"a":[1,"b"]}}})",
       "RetCode = 5  operation failed: map[a:[1 b] z:1]\n\n"},
      {"error empty object", 500, R"({"error":{}})", ""},
      {"code and msg", 404, R"({"code":404,"msg":"no such user"})",
       "RetCode = 404  operation failed: no such user\n\n"},
      {"code without msg", 404, R"({"code":"4x"})", "RetCode = 0  operation failed: <nil>\n\n"},
      {"error wins over code", 500, R"({"code":1,"msg":"m","error":{"errorCode":2}})",
       "RetCode = 2  operation failed: <nil>\n\n"},
      {"neither", 500, R"({"status":500,"detail":"x"})", "map[detail:x status:500]"},
      {"null body", 500, "null", "map[]"},
      {"empty object", 500, "{}", "map[]"},
      {"203 is a failure", 203, R"({"code":1,"msg":"m"})", "RetCode = 1  operation failed: m\n\n"},
      {"205 is a failure", 205, R"({"data":[]})", "map[data:[]]"},
      {"no answer", 0, "", "RetCode = -1 operation failed: \n\n"},
      {"not JSON", 502, "Bad Gateway", "RetCode = -1 operation failed: Bad Gateway\n\n"},
      {"array body", 500, "[1]", "RetCode = -1 operation failed: [1]\n\n"},
      {"error not an object", 500, R"({"error":"boom"})",
       "RetCode = -1 operation failed: unexpected answer: \"error\" is a string, not an "
       "object\n\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Render(UserTable("getdb"), c.status, c.body), c.want) << c.name;
  }
}

// What the batch mode's exit status, the audit trail and the metrics go by; the shown text is
// checked by the tests above.
TEST(ParseOutputResponseTest, OutcomeOfEachKindOfAnswer) {
  struct Case {
    const char* name;
    std::string mode;
    int status;
    std::string body;
    bool failed;
    std::optional<int64_t> retCode;
  };
  // Failure can't be told from retCode alone: a 500 answer may carry code 0, and JSON mode leaves
  // retCode unset whether it succeeded or not. Conversely, a 200 answer whose body can't be
  // decoded counts as failed with -1. An answer without rows prints nothing, yet still reports
  // code 0.
  const Case cases[] = {
      {"table", "table", 200, R"({"data":[{"users":[{"id":1}]}]})", false, 0},
      {"empty 204", "table", 204, "", false, 0},
      {"success without rows", "table", 200, R"({"data":[]})", false, 0},
      {"error object", "table", 500, R"({"error":{"errorCode":1001,"errorInfo":"x"}})", true,
       1001},
      {"code and msg", "table", 404, R"({"code":404,"msg":"m"})", true, 404},
      {"error code 0 on a 500", "table", 500, R"({"error":{"errorCode":0}})", true, 0},
      {"203 answer", "table", 203, R"({"code":1,"msg":"m"})", true, 1},
      {"no RetCode in a failure", "table", 500, R"({"detail":"x"})", true, std::nullopt},
      {"not JSON", "table", 502, "Bad Gateway", true, -1},
      {"success not JSON", "table", 200, "<html>", true, -1},
      {"wrong kind", "table", 200, R"({"data":"x"})", true, -1},
      {"json mode success", "json", 200, R"({"a":1})", false, std::nullopt},
      {"json mode failure", "json", 500, R"({"a":1})", true, std::nullopt},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that an unset retCode can't be hidden by the value of the case
    // before.
    CommandOutcome outcome;
    HttpAnswer answer{c.status, std::to_string(c.status) + " Reason", c.body};
    ParseOutputResponse(c.mode, UserTable("getdb"), answer, {}, &outcome);
    EXPECT_EQ(outcome.Failed(), c.failed) << c.name;
    EXPECT_EQ(outcome.retCode, c.retCode) << c.name;
    EXPECT_EQ(outcome.httpStatus, c.status) << c.name;
  }
}

// The HTTP status is 200 throughout, yet the result is the failure line alone, with no success
// line in front of it.
TEST(ParseOutputResponseTest, UndecodableSuccessBodies) {
  struct Case {
    const char* name;
    std::string retFmt;
    std::string body;
    std::string want;
  };
  // A valid JSON text such as "ok" is refused too when it is not an object. The explicit length 4
  // keeps the NUL and the "x" in the string, since construction from a plain literal would stop
  // after "{}". Row numbers in the messages count from 1.
  const Case cases[] = {
      {"not JSON", "getdb", "<html>", "RetCode = -1 operation failed: <html>\n\n"},
      {"text body", "", "\"ok\"", "RetCode = -1 operation failed: \"ok\"\n\n"},
      {"NUL byte after the value", "", std::string("{}\0x", 4),
       "RetCode = -1 operation failed: {}^@x\n\n"},  // shown, not sent to the terminal
      {"getdb member not an array", "getdb", R"({"data":{"a":1}})",
       "RetCode = -1 operation failed: unexpected answer: \"data\" is an object, not an "
       "array\n\n"},
      {"getdb element not an object", "getdb", R"({"data":[[1]]})",
       "RetCode = -1 operation failed: unexpected answer: the table element is an array, not an "
       "object\n\n"},
      {"getdb rows not an array", "getdb", R"({"data":[{"rows":7}]})",
       "RetCode = -1 operation failed: unexpected answer: the rows are a number, not an "
       "array\n\n"},
      {"getnf row not an object", "getnf", R"({"data":[{"id":1},"x"]})",
       "RetCode = -1 operation failed: unexpected answer: row 2 is a string, not an object\n\n"},
      {"single row not an object", "getnf", R"({"data":[3]})",
       "RetCode = -1 operation failed: unexpected answer: row 1 is a number, not an object\n\n"},
      {"write op not an object", "putdb", R"({"result":[1]})",
       "RetCode = -1 operation failed: unexpected answer: \"result\" is an array, not an "
       "object\n\n"},
  };
  for (const auto& c : cases) {
    MmlOutput output = UserTable(c.retFmt);
    // Set so that the single-row case would reach the list form, which expects an object; the row
    // check has to come first and report the 3 instead.
    output.SingleList = true;
    EXPECT_EQ(Render(output, 200, c.body), c.want) << c.name;
  }
}

// The JSON reader would skip a leading byte-order mark; an answer opening with one is not JSON.
TEST(ParseOutputResponseTest, ByteOrderMark) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string mode;
    std::string want;
  };
  // The three bytes that encode U+FEFF in UTF-8.
  const std::string bom = "\xEF\xBB\xBF";
  const std::string rows = R"({"data":[{"users":[{"id":1,"name":"a","role":"b"}]}]})";
  // The mark is refused at the start of the body and kept as ordinary text inside a string value.
  // JSON mode reports no error for a refused body: it prints the header, adds the title block for
  // a 200 but not for a 500, and leaves the place of the body empty.
  const Case cases[] = {
      {"alone", 200, bom, "table", "RetCode = -1 operation failed: " + bom + "\n\n"},
      {"before a table", 200, bom + rows, "table",
       "RetCode = -1 operation failed: " + bom + rows + "\n\n"},
      {"before an error", 500, bom + R"({"code":7,"msg":"x"})", "table",
       "RetCode = -1 operation failed: " + bom + R"({"code":7,"msg":"x"})" + "\n\n"},
      {"inside a text", 500, R"({"code":7,"msg":")" + bom + R"(x"})", "table",
       "RetCode = 7  operation failed: " + bom + "x\n\n"},
      {"alone, JSON mode", 200, bom, "json",
       "StatusCode = 200  status 200 Reason\n\nUsers\n-----\n\n"},
      {"before an object, JSON mode", 500, bom + R"({"a":1})", "json",
       "StatusCode = 500  status 500 Reason\n\n\n"},
      {"inside a text, JSON mode", 500, R"({"a":")" + bom + R"("})", "json",
       "StatusCode = 500  status 500 Reason\n\n{\n    \"a\": \"" + bom + "\"\n}\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Render(UserTable("getdb"), c.status, c.body, c.mode), c.want) << c.name;
  }
}

TEST(ParseOutputResponseTest, DeepNesting) {
  MmlOutput output = UserTable("");
  // Far beyond the accepted depth; the whole text has to come back in the error line.
  std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_EQ(Render(output, 500, deep), ParseErrorOutput(deep));
  // The object around these arrays adds one level, so the text below sits exactly at
  // kMaxJsonNesting and must still be accepted.
  std::string fine = std::string(kMaxJsonNesting - 1, '[') + std::string(kMaxJsonNesting - 1, ']');
  EXPECT_EQ(Render(output, 500, R"({"a":)" + fine + "}"), "map[a:" + fine + "]");
  // The deepest accepted text indents to about 4 MB: an opening line per level at four spaces a
  // level, the innermost "[]", a closing line per level, under the status header.
  const size_t levels = kMaxJsonNesting - 1;
  const size_t indents = 4 * (levels - 1) * (levels - 2) / 2;  // spaces of the levels 0..n-2
  const size_t opening = indents + 2 * (levels - 1);            // "[" and "\n" on each
  const size_t innermost = 4 * (levels - 1) + 3;                // "[]\n"
  const size_t closing = indents + (levels - 1) + (levels - 2);  // "]", "\n" between them
  const std::string header = "StatusCode = 500  status 500 Reason\n\n";
  EXPECT_EQ(Render(output, 500, fine, "json").size(),
            header.size() + opening + innermost + closing + 1);
  // insert changes "fine" itself, leaving it with one unmatched bracket, so checks that need the
  // balanced text must come before this line. The result is one level too deep: kMaxJsonNesting
  // arrays inside an object.
  std::string too_deep = R"({"a":)" + fine.insert(0, "[") + "]}";
  EXPECT_EQ(Render(output, 500, too_deep), ParseErrorOutput(too_deep));
  EXPECT_EQ(Render(output, 500, too_deep, "json"), "StatusCode = 500  status 500 Reason\n\n\n");
  // The escaped quote does not end the string, so the bracket after it is still text, and the
  // quote is printed without its backslash.
  EXPECT_EQ(Render(output, 500, R"({"a":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"["})"),
            R"(map[a:[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["[])");
}

// The byte 0xff can't occur in UTF-8. It becomes U+FFFD, the bytes ef bf bd, and the row is still
// shown instead of the answer being refused.
TEST(ParseOutputResponseTest, InvalidUtf8IsReplaced) {
  MmlOutput output = UserTable("getnf");
  output.Cols = {Col("n", "N", 1)};
  output.End = "";
  EXPECT_EQ(Render(output, 200, "{\"x\":[{\"n\":\"a\xff\"}]}"),
            "RetCode = 0  operation succeeded\n\nUsers\n-----\nN\n\na\xef\xbf\xbd\n\n");
}

TEST(ParseOutputResponseTest, JsonMode) {
  MmlOutput output = UserTable("getdb");
  const std::string body = R"({"data":[{"id":1e6,"name":"a\u00e9"}],"empty":{}})";
  const std::string indented =
      "{\n"
      "    \"data\": [\n"
      "        {\n"
      "            \"id\": 1e6,\n"
      "            \"name\": \"a\\u00e9\"\n"
      "        }\n"
      "    ],\n"
      "    \"empty\": {}\n"
      "}";
  HttpAnswer ok{200, "200 OK", body};
  EXPECT_EQ(ParseOutputResponse("json", output, ok),
            "StatusCode = 200  status 200 OK\n\nUsers\n-----\n" + indented + "\n");
  HttpAnswer failed{500, "500 Internal Server Error", R"({"error":{"errorCode":1}})"};
  EXPECT_EQ(ParseOutputResponse("json", output, failed),
            "StatusCode = 500  status 500 Internal Server Error\n\n"
            "{\n    \"error\": {\n        \"errorCode\": 1\n    }\n}\n");
  HttpAnswer html{502, "502 Bad Gateway", "<html>"};
  EXPECT_EQ(ParseOutputResponse("json", output, html),
            "StatusCode = 502  status 502 Bad Gateway\n\n\n");
  HttpAnswer empty{204, "204 No Content", ""};
  EXPECT_EQ(ParseOutputResponse("json", output, empty),
            "StatusCode = 204  status 204 No Content\n\nUsers\n-----\n\n");
  HttpAnswer none{0, "", ""};
  EXPECT_EQ(ParseOutputResponse("json", output, none), "StatusCode = 0  status \n\n\n");
  // Blanks after the value are kept, so the space and newline of the body precede the newline that
  // closes the output.
  HttpAnswer trailing{200, "200 OK", "[1] \n"};
  EXPECT_EQ(ParseOutputResponse("json", output, trailing),
            "StatusCode = 200  status 200 OK\n\nUsers\n-----\n[\n    1\n] \n\n");
  // Only the exact word selects JSON mode.
  output.RetFmt = "";
  EXPECT_EQ(ParseOutputResponse("JSON", output, ok), "RetCode = 0  operation succeeded\n\n");
}

TEST(ParseOutputResponseTest, JsonModeWithinItsBudget) {
  MmlOutput output;
  // 999 levels in 2 KB re-indent to about 4 MB: the square of the depth.
  const std::string deep = std::string(999, '[') + std::string(999, ']');
  HttpAnswer answer{200, "200 OK", deep};
  // Over the budget, the failure line replaces the whole output, status header included; there is
  // no truncated JSON.
  EXPECT_EQ(ParseOutputResponse("json", output, answer, {.maxJsonOutputBytes = 100000}),
            "RetCode = -1 operation failed: JSON output exceeds the limit of 100000 bytes\n\n");
  const std::string whole = ParseOutputResponse("json", output, answer, {});
  EXPECT_TRUE(whole.starts_with("StatusCode = 200  status 200 OK\n\n")) << whole.substr(0, 80);
  // By the sum in DeepNesting, 999 levels give 3,988,010 characters of JSON, so this bound holds
  // with some room.
  EXPECT_GT(whole.size(), 3'900'000u);
  // A budget of 0 means no limit.
  EXPECT_EQ(ParseOutputResponse("json", output, answer, {.maxJsonOutputBytes = 0}), whole);
  // Table mode shows no JSON text, so the budget has nothing to bound there.
  output.RetFmt = "";
  EXPECT_EQ(ParseOutputResponse("table", output, answer, {.maxJsonOutputBytes = 1}),
            ParseOutputResponse("table", output, answer, {}));
}

// Aliases and the column length play no part in this form: 0 stays "0" although alias 0 is "x",
// and nothing is padded to 9. An empty object gives no text at all, while an object that merely
// lacks the column gives <nil>.
TEST(ParseDBOperOutputTest, FirstColumnOnly) {
  MmlOutput output;
  output.Cols = {Col("a", "Alpha", 9, {"x"}), Col("b", "Beta", 1)};
  using Json = nlohmann::ordered_json;
  EXPECT_EQ(ParseDBOperOutput(output, Json::parse(R"({"b":1,"a":0})")), "Alpha = 0\n\n");
  EXPECT_EQ(ParseDBOperOutput(output, Json::parse(R"({"b":1})")), "Alpha = <nil>\n\n");
  EXPECT_EQ(ParseDBOperOutput(output, Json::parse(R"({"a":1000000})")), "Alpha = 1e+06\n\n");
  EXPECT_EQ(ParseDBOperOutput(output, Json::parse("{}")), "");
  EXPECT_EQ(ParseDBOperOutput(MmlOutput{}, Json::parse(R"({"a":1})")), "");
}

TEST(ParseOutputResponseTest, TraceAndErrorLines) {
  // The capture collects over the whole test, so each count of 1 also covers the renders before
  // it. The bodies differ from call to call to keep the matches apart.
  LogCapture capture(log::LogLevel::kTrace);
  MmlOutput output = UserTable("getdb");
  Render(output, 200, R"({"data":[{"rows":[{"id":1}]}]})");
  EXPECT_EQ(capture.Matching(R"(Body: {"data":[{"rows":[{"id":1}]}]})").size(), 1u);
  EXPECT_EQ(capture.Matching("mapDatas: map[data:[map[rows:[map[id:1]]]]]").size(), 1u);
  // The space after the colon matters: the mapDatas line contains "data:[" without one and is not
  // counted here.
  EXPECT_EQ(capture.Matching("data: [map[rows:[map[id:1]]]]").size(), 1u);
  EXPECT_EQ(capture.Matching("table: map[rows:[map[id:1]]]").size(), 1u);
  EXPECT_EQ(capture.Matching("colnvs: [map[id:1]]").size(), 1u);
  Render(output, 500, R"({"code":1})");
  EXPECT_EQ(capture.Matching("mapResults: map[code:1]").size(), 1u);
  Render(output, 200, "oops");
  auto errors = capture.Matching("Failed to json.Unmarshal:");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("[error]"), std::string::npos);
  output.Cols = {Col("a", "A", 1)};
  output.RetFmt = "putdb";
  Render(output, 200, R"({"r":{"a":"v"}})");
  EXPECT_EQ(capture.Matching("coln:a value:v").size(), 1u);
}

}  // namespace
}  // namespace mmlgw::mmlp
