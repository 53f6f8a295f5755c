#include "lib/dborm/data_source.h"

#include <gtest/gtest.h>

#include "lib/dborm/connection.h"

namespace mmlgw::dborm {
namespace {

constexpr const char* kDefaultOptions =
    "charset=utf8mb4&collation=utf8mb4_general_ci&parseTime=True&interpolateParams=True";

TEST(DataSource, DefaultOptionsRoundTrip) {
  std::string text = FormatDataSource("gw", "pw", "10.0.0.5", "3307", "zafel", kDefaultOptions);
  EXPECT_EQ(text, std::string("gw:pw@tcp(10.0.0.5:3307)/zafel?") + kDefaultOptions);
  auto source = ParseDataSource(text);
  ASSERT_TRUE(source) << source.error();
  EXPECT_EQ(source->user, "gw");
  EXPECT_EQ(source->password, "pw");
  EXPECT_EQ(source->host, "10.0.0.5");
  EXPECT_EQ(source->port, "3307");
  EXPECT_EQ(source->database, "zafel");
  EXPECT_EQ(source->charset, "utf8mb4");
  EXPECT_EQ(source->collation, "utf8mb4_general_ci");
  EXPECT_TRUE(source->sessionVariables.empty());
}

TEST(DataSource, MaskHidesThePasswordOnly) {
  EXPECT_EQ(MaskedDataSource("gw", "db1", "3306", "zafel", "charset=utf8mb4"),
            "gw:******@tcp(db1:3306)/zafel?charset=utf8mb4");
}

// A password may hold every separator of the text except nothing: the last "@" before the
// last "/" ends it.
TEST(DataSource, PasswordWithSeparators) {
  for (std::string password : {"p@ss", "a:b:c", "x/y", "@/:()?&=", "", "it's \"quoted\" \\"}) {
    auto source = ParseDataSource(FormatDataSource("gw", password, "h", "1", "db", "a=b"));
    ASSERT_TRUE(source) << password << ": " << source.error();
    EXPECT_EQ(source->user, "gw") << password;
    EXPECT_EQ(source->password, password);
    EXPECT_EQ(source->host, "h") << password;
    EXPECT_EQ(source->database, "db") << password;
  }
}

TEST(DataSource, AddressDefaults) {
  struct Case {
    std::string host, port, wantHost, wantPort;
  } cases[] = {
      {"", "", "127.0.0.1", "3306"},
      {"localhost", "3310", "127.0.0.1", "3310"},  // TCP, never the Unix socket
      {"db.example", "", "db.example", "3306"},
      {"[::1]", "3306", "::1", "3306"},
      {"::1", "3306", "::1", "3306"},
  };
  for (const Case& c : cases) {
    auto source = ParseDataSource(FormatDataSource("u", "p", c.host, c.port, "db", ""));
    ASSERT_TRUE(source) << c.host << ": " << source.error();
    EXPECT_EQ(source->host, c.wantHost) << c.host;
    EXPECT_EQ(source->port, c.wantPort) << c.host;
  }
}

TEST(DataSource, Options) {
  auto source = ParseDataSource(
      "u:p@tcp(h:1)/db?charset=utf8mb4,utf8&parseTime=false&interpolateParams=1&"
      "sql_mode=%27ANSI%27&wait_timeout=100&time_zone=%2B02%3A00&note=a+b&bare&&x=");
  ASSERT_TRUE(source) << source.error();
  EXPECT_EQ(source->charset, "utf8mb4");
  EXPECT_EQ(source->collation, "");
  using Vars = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(source->sessionVariables, (Vars{{"sql_mode", "'ANSI'"},
                                            {"wait_timeout", "100"},
                                            {"time_zone", "+02:00"},
                                            {"note", "a b"},
                                            {"x", ""}}));
  auto none = ParseDataSource("u:p@tcp(h:1)/db");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->database, "db");
  EXPECT_EQ(none->charset, "");
}

TEST(DataSource, TextsThatCannotBeParsed) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {"u:p@tcp(h:1)", "missing the slash"},
      {"u:p@tcp(h:1/db", "not terminated"},
      {"u:p@tcp(h:1)/db?x=a/b", "escape a param value"},
      {"u:p@unix(/tmp/s)/db", "unsupported network"},
      {"u:p@tcp(h:port)/db", "invalid port"},
      {"u:p@tcp(h:70000)/db", "invalid port"},
      {"u:p@tcp(h:1)/db?x=%zz", "invalid URL escape \"%zz\""},
      {"u:p@tcp(h:1)/db?parseTime=yes", "invalid bool value for parseTime: yes"},
      {"u:p@tcp(h:1)/db?interpolateParams=", "invalid bool value"},
      {"u:p@tcp(h:1)/db?charset=utf8;DROP", "invalid charset"},
      {"u:p@tcp(h:1)/db?collation=a%20b", "invalid collation"},
      {"u:p@tcp(h:1)/db?sql_mode%3D1%3BDROP=1", "invalid option name"},
      {"u:p@tcp(h:1)/db?@@x=1", "invalid option name"},
  };
  for (const Case& c : cases) {
    auto source = ParseDataSource(c.text);
    ASSERT_FALSE(source) << c.text;
    EXPECT_NE(source.error().find(c.error), std::string::npos) << c.text << ": " << source.error();
    EXPECT_TRUE(source.error().starts_with("invalid DSN: ")) << source.error();
  }
}

TEST(DataSource, SociConnectTextQuotesEveryValue) {
  DataSource source;
  source.user = "gw";
  source.password = R"(a 'b' \c)";
  source.host = "127.0.0.1";
  source.port = "3306";
  source.database = "zafel";
  source.collation = "utf8mb4_general_ci";
  EXPECT_EQ(SociConnectText(source),
            R"(host='127.0.0.1' port='3306' user='gw' password='a \'b\' \\c' db='zafel' )"
            R"(charset='utf8mb4')");
}

TEST(DataSource, SessionSetupStatement) {
  DataSource source;
  source.charset = "utf8mb4";
  source.collation = "utf8mb4_general_ci";
  source.sessionVariables = {{"wait_timeout", "100"}, {"sql_mode", "it's"}, {"x", "-1.5"}};
  EXPECT_EQ(SessionSetupStatement(source, 3600 + 30 * 60),
            "SET NAMES 'utf8mb4' COLLATE 'utf8mb4_general_ci', time_zone = '+01:30', "
            "SESSION wait_timeout = 100, SESSION sql_mode = 'it''s', SESSION x = -1.5");
  EXPECT_EQ(SessionSetupStatement(DataSource{}, -5 * 3600), "SET time_zone = '-05:00'");
  DataSource latin;
  latin.collation = "latin1_swedish_ci";
  EXPECT_EQ(SessionSetupStatement(latin, 0),
            "SET NAMES 'latin1' COLLATE 'latin1_swedish_ci', time_zone = '+00:00'");
}

}  // namespace
}  // namespace mmlgw::dborm
