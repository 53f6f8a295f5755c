// The translator's decisions that need no HTTP server: errors, method words, local routing and
// a refused connection. The calls themselves are covered end to end by tests/test_translate.py.
#include "lib/mml/translate.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>

#include "lib/mml/parser.h"
#include "lib/testutil/test_dictionary.h"

namespace mmlgw::mmlp {
namespace {

using testutil::TestDictionary;

// Parameter descriptions name only the members that matter to a case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// The map table as a small in-memory fixture.
class TableDictionary final : public Dictionary {
 public:
  std::map<std::pair<std::string, std::string>, dborm::MmlHttpMap> rows;
  std::string failure;

  std::expected<std::optional<dborm::MmlCommand>, std::string> GetMmlCommand(
      const std::string&, const std::string&, std::stop_token = {}) const override {
    return std::nullopt;
  }
  std::expected<std::optional<dborm::MmlHttpMap>, std::string> GetMmlHttpMap(
      const std::string& operation, const std::string& object,
      std::stop_token = {}) const override {
    if (!failure.empty()) return std::unexpected(failure);
    auto it = rows.find({operation, object});
    if (it == rows.end()) return std::nullopt;
    return it->second;
  }
};

// A port on which nothing listens: bound once, then released.
int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

class TranslateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mmlVar_.HttpUri = "http://127.0.0.1:" + std::to_string(ClosedPort());
    mmlVar_.UserAgent = "ZAFEL-mmlgw/test";
  }

  dborm::MmlHttpMap& Row(const std::string& method, const std::string& input = "",
                         const std::string& output = "") {
    dborm::MmlHttpMap& row = dictionary_.rows[{"dsp", "item"}];
    row.Operation = "dsp";
    row.Object = "item";
    row.Method = method;
    row.URI = "/api/items";
    row.Input = input;
    row.Output = output;
    return row;
  }

  std::expected<std::string, std::string> Translate(std::vector<Param> params = {}) {
    MmlCommand command;
    command.Operation = "dsp";
    command.Object = "item";
    command.Params = std::move(params);
    return TransMml2HttpReq(mmlVar_, command, {dictionary_, http_});
  }

  TableDictionary dictionary_;
  HttpClient http_;
  MmlVar mmlVar_;
};

TEST_F(TranslateTest, UntranslatableCommandsAreErrors) {
  EXPECT_EQ(Translate(), std::unexpected(std::string("Not found mml map")));

  // The description errors name the description and what was wrong in it, so that the operator
  // (and the log) can tell a broken dictionary row from a broken answer.
  Row("get", "", "{\"retFmt\": 5}");
  EXPECT_EQ(Translate(), std::unexpected(std::string(
                             "json: cannot unmarshal number into MmlOutput.retFmt of type string")));

  Row("get", "{not json", "");
  auto badInput = Translate();
  ASSERT_FALSE(badInput.has_value());
  EXPECT_THAT(badInput.error(), ::testing::HasSubstr("syntax error while parsing object key"));

  dictionary_.failure = "Error 2003: Can't connect to MySQL server";
  EXPECT_EQ(Translate(), std::unexpected(dictionary_.failure));
}

TEST_F(TranslateTest, UnknownMethodIsTextNotError) {
  for (const char* method : {"head", "", "options", "get "}) {
    Row(method);
    EXPECT_EQ(Translate(), "RetCode = -1 operation failed: not found mml command\n\n") << method;
  }
}

TEST_F(TranslateTest, NoAnswerIsTextNotError) {
  for (const char* method : {"get", "GET", "Put", "post", "PATCH", "delete"}) {
    Row(method);
    auto text = Translate();
    ASSERT_TRUE(text.has_value()) << method;
    EXPECT_TRUE(text->starts_with("RetCode = -1 operation failed: ")) << *text;
    EXPECT_NE(text->find(mmlVar_.HttpUri + "/api/items"), std::string::npos) << *text;
    EXPECT_TRUE(text->ends_with("\n\n")) << *text;
  }
}

TEST_F(TranslateTest, OnlyPutRoutesToTheLocalHandler) {
  const std::string shell = R"({"callFunc": "RunShellCommand"})";
  const std::vector<Param> params = {{"cmd", "echo local"}};
  const std::string local = "Command: echo local output:\n\nlocal\n\n";

  for (const char* method : {"put", "PUT"}) {
    Row(method, shell);
    EXPECT_EQ(Translate(params), local) << method;
  }
  // Anything else is an ordinary call, which here finds no server.
  Row("post", shell);
  EXPECT_TRUE(Translate(params)->starts_with("RetCode = -1 operation failed: "));
  Row("put", R"({"callFunc": "runShellCommand"})");
  EXPECT_TRUE(Translate(params)->starts_with("RetCode = -1 operation failed: "));
}

// Collects what a terminal is shown, waiting on the descriptor alone.
class TextTerminal final : public LocalOutput {
 public:
  void Write(std::string_view bytes) override { shown.append(bytes); }
  bool WaitReadable(int) override { return true; }  // a blocking read waits just as well
  std::string shown;
};

TEST_F(TranslateTest, WithATerminalEveryCommandIsShownOnce) {
  const std::vector<Param> params = {{"cmd", "echo local"}};
  struct Case {
    const char* method;
    std::string input;
    std::string shownStart;
  } cases[] = {
      {"put", R"({"callFunc": "RunShellCommand"})", "Command: echo local output:\n\nlocal\n\n"},
      {"get", "", "RetCode = -1 operation failed: "},
  };
  for (const Case& c : cases) {
    Row(c.method, c.input);
    TextTerminal terminal;
    MmlCommand command;
    command.Operation = "dsp";
    command.Object = "item";
    command.Params = params;
    auto text = TransMml2HttpReq(mmlVar_, command, {dictionary_, http_}, &terminal);
    ASSERT_TRUE(text.has_value()) << c.method;
    EXPECT_TRUE(terminal.shown.starts_with(c.shownStart)) << terminal.shown;
    EXPECT_EQ(*text, terminal.shown) << c.method;
  }
}

// A backslash in a value that goes into the SQL text of the query would, on a server that reads it
// as an escape character, swallow the closing quote and make the next value SQL. Such a command
// is refused before anything is sent; a request that is sent shows here as the failure to reach
// the closed port.
TEST_F(TranslateTest, BackslashNeverReachesSqlText) {
  struct Case {
    std::string paramTag, params, line;
    std::string refusedFor;  // the parameter named in the error; empty: the request is sent
  } cases[] = {
      {"SQL", "?SQL=select+*+from+item", R"(dsp item:label=\abc)", "label"},
      {"SQL", "?SQL=select+*+from+item", R"(dsp item:label=a\b)", "label"},
      {"SQL", "?SQL=select+*+from+item", R"(dsp item:label=abc\,id=1 or 1)", "label"},
      // The typed name, not the name passed to the API (itemId); an unquoted value too.
      {"SQL", "?SQL=select+*+from+item", R"(dsp item:label=x,id=7\)", "id"},
      // The tag in small letters adds no "+where+", but the values still follow the SQL.
      {"sql", "?SQL=select+*", R"(dsp item:label=a\b)", "label"},
      // Not in the SQL text: a body-only parameter, a row that is not tagged SQL, a row
      // without Params (no query at all).
      {"SQL", "?SQL=select+*+from+item", R"(dsp item:note=a\b,label=x)", ""},
      {"", "?", R"(dsp item:label=a\b,id=7\)", ""},
      {"SQL", "", R"(dsp item:label=a\b)", ""},
      {"SQL", "?SQL=select+*+from+item", R"(dsp item:label=a/b,id=7)", ""},
  };
  TestDictionary dictionary;
  dborm::MmlCommand commandRow;
  commandRow.Operation = "dsp";
  commandRow.Object = "item";
  commandRow.ParamJson = {
      {.name = "id", .alias = "itemId", .loc = "true"},
      {.name = "label", .apostr = "true", .loc = "true"},
      {.name = "note", .loc = "false"},
  };
  dictionary.AddCommand(commandRow);
  for (const Case& c : cases) {
    dborm::MmlHttpMap mapRow;
    mapRow.Operation = "dsp";
    mapRow.Object = "item";
    mapRow.Method = "get";
    mapRow.URI = "/api/items";
    mapRow.Params = c.params;
    mapRow.ParamTag = c.paramTag;
    dictionary.AddHttpMap(mapRow);
    std::vector<MmlCommand> commands;
    ASSERT_TRUE(ParseMMLCommand(c.line, commands, dictionary)) << c.line;
    ASSERT_EQ(commands.size(), 1u) << c.line;
    auto result = TransMml2HttpReq(mmlVar_, commands[0], {dictionary, http_});
    if (c.refusedFor.empty()) {
      ASSERT_TRUE(result.has_value()) << c.line << ": " << result.error();
      EXPECT_TRUE(result->starts_with("RetCode = -1 operation failed: ")) << c.line << *result;
    } else {
      EXPECT_EQ(result, std::unexpected("invalid mml parameter " + c.refusedFor +
                                        ": backslash not allowed in an SQL value"))
          << c.line << " / " << c.paramTag;
    }
  }
}

}  // namespace
}  // namespace mmlgw::mmlp
