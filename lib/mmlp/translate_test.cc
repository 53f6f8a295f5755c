// The translator's decisions that need no HTTP server: errors, method words, local routing and
// a refused connection. The calls themselves are covered end to end by tests/test_translate.py.
#include "lib/mmlp/translate.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>

namespace mmlgw::mmlp {
namespace {

// The map table as a small in-memory fixture.
class TableDictionary final : public Dictionary {
 public:
  std::map<std::pair<std::string, std::string>, dborm::MmlHttpMap> rows;
  std::string failure;

  std::expected<std::optional<dborm::MmlCommand>, std::string> GetMmlCommand(
      const std::string&, const std::string&) const override {
    return std::nullopt;
  }
  std::expected<std::optional<dborm::MmlHttpMap>, std::string> GetMmlHttpMap(
      const std::string& operation, const std::string& object) const override {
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
    return TransMml2HttpReq(mmlVar_, command, dictionary_);
  }

  TableDictionary dictionary_;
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

}  // namespace
}  // namespace mmlgw::mmlp
