/*
 * Drives the data source text through its life without opening a connection: settings are
 * formatted into text, parsed into a DataSource, and turned into the connect text and the SET
 * statement a new session starts with. The parsing tests mostly feed whole texts to
 * ParseDataSource and compare fields or error fragments, while the last two fill a DataSource by
 * hand, so a parser fault cannot hide a fault in the output. Tables of cases share one loop per
 * test, and an ASSERT inside such a loop ends the whole test at the first bad case.
 */
#include "lib/dborm/data_source.h"

#include <gtest/gtest.h>

#include <limits>

#include "lib/dborm/connection.h"

namespace mmlgw::dborm {
namespace {

// The capitalised True matters: the bool options have to accept this spelling as well as true,
// TRUE and 1.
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
  // parseTime and interpolateParams must be consumed by the parser. Left in this list they would
  // be sent to the server as session variables.
  EXPECT_TRUE(source->sessionVariables.empty());
}

// MaskedDataSource is not even given the password, so the mask has the same length whatever the
// password is.
TEST(DataSource, MaskHidesThePasswordOnly) {
  EXPECT_EQ(MaskedDataSource("gw", "db1", "3306", "zafel", "charset=utf8mb4"),
            "gw:******@tcp(db1:3306)/zafel?charset=utf8mb4");
}

// A password may hold every separator of the text except nothing: the last "@" before the
// last "/" ends it.
TEST(DataSource, PasswordWithSeparators) {
  // The fourth password gives "gw:@/:()?&=@tcp(h:1)/db?a=b". The user ends at the first colon, and
  // the password runs to the "@" in front of "tcp", so a search from the left for "@" or "/" would
  // cut it short. The empty password gives "gw:@tcp(h:1)/db?a=b" and must stay empty rather than
  // fail.
  for (std::string password : {"p@ss", "a:b:c", "x/y", "@/:()?&=", "", "it's \"quoted\" \\"}) {
    auto source = ParseDataSource(FormatDataSource("gw", password, "h", "1", "db", "a=b"));
    // Has to be an ASSERT: reading a field through an expected that holds an error is undefined
    // behaviour.
    ASSERT_TRUE(source) << password << ": " << source.error();
    EXPECT_EQ(source->user, "gw") << password;
    EXPECT_EQ(source->password, password);
    EXPECT_EQ(source->host, "h") << password;
    EXPECT_EQ(source->database, "db") << password;
  }
}

// Host and port default independently of each other. The bare "::1" is formatted as
// "tcp(::1:3306)", so the port must be taken after the last colon; the bracketed form yields the
// same host with its brackets removed.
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
    // Empty options still leave a trailing "?", as in "u:p@tcp(:)/db?", which must parse like a
    // text that has no options.
    auto source = ParseDataSource(FormatDataSource("u", "p", c.host, c.port, "db", ""));
    ASSERT_TRUE(source) << c.host << ": " << source.error();
    EXPECT_EQ(source->host, c.wantHost) << c.host;
    EXPECT_EQ(source->port, c.wantPort) << c.host;
  }
}

// A charset list yields its first entry. A plus sign in a value has to be written %2B, since a raw
// "+" decodes to a space: "a+b" becomes "a b". An option without "=" ("bare") and the empty piece
// between two "&" are dropped, while "x=" is kept with an empty value.
TEST(DataSource, Options) {
  auto source = ParseDataSource(
      "u:p@tcp(h:1)/db?charset=utf8mb4,utf8&parseTime=false&interpolateParams=1&"
      "sql_mode=%27ANSI%27&wait_timeout=100&time_zone=%2B02%3A00&note=a+b&bare&&x=");
  ASSERT_TRUE(source) << source.error();
  EXPECT_EQ(source->charset, "utf8mb4");
  EXPECT_EQ(source->collation, "");
  using Vars = std::vector<std::pair<std::string, std::string>>;
  // Compared as an ordered list: the variables keep the order of the text.
  EXPECT_EQ(source->sessionVariables, (Vars{{"sql_mode", "'ANSI'"},
                                            {"wait_timeout", "100"},
                                            {"time_zone", "+02:00"},
                                            {"note", "a b"},
                                            {"x", ""}}));
  // Here even the "?" is absent, and the database name runs to the end of the text.
  auto none = ParseDataSource("u:p@tcp(h:1)/db");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->database, "db");
  EXPECT_EQ(none->charset, "");
}

// Names are checked after unescaping, so "sql_mode%3D1%3BDROP" is refused although its raw form
// holds no "=" or ";". The 3000000h case is 1.08e10 seconds, more than the roughly 9.22e9 that fit
// in 64-bit nanoseconds.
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
      // Client options whose value cannot be used.
      {"u:p@tcp(h:1)/db?timeout=abc", "invalid duration for timeout: abc"},
      {"u:p@tcp(h:1)/db?timeout=10", "invalid duration for timeout: 10"},  // no unit
      {"u:p@tcp(h:1)/db?timeout=", "invalid duration for timeout: "},
      {"u:p@tcp(h:1)/db?readTimeout=-1s", "invalid duration for readTimeout: -1s"},
      {"u:p@tcp(h:1)/db?writeTimeout=5sec", "invalid duration for writeTimeout: 5sec"},
      {"u:p@tcp(h:1)/db?readTimeout=.s", "invalid duration for readTimeout: .s"},
      {"u:p@tcp(h:1)/db?timeout=3000000h", "invalid duration for timeout"},  // past Go's range
      {"u:p@tcp(h:1)/db?timeTruncate=1d", "invalid duration for timeTruncate: 1d"},
      {"u:p@tcp(h:1)/db?tls=true", "tls=true is not supported"},
      {"u:p@tcp(h:1)/db?tls=skip-verify", "tls=skip-verify is not supported"},
      {"u:p@tcp(h:1)/db?tls=preferred", "tls=preferred is not supported"},
      {"u:p@tcp(h:1)/db?tls=bogus", "tls=bogus is not supported"},
      {"u:p@tcp(h:1)/db?loc=Mars%2FBase", "unknown time zone Mars/Base"},
      {"u:p@tcp(h:1)/db?loc=..%2F..%2Fetc%2Fpasswd", "unknown time zone"},
      {"u:p@tcp(h:1)/db?loc=%2Fetc%2Fpasswd", "unknown time zone"},
      {"u:p@tcp(h:1)/db?serverPubKey=mykey", "unknown server pub key name: mykey"},
      {"u:p@tcp(h:1)/db?clientFoundRows=yes", "invalid bool value for clientFoundRows: yes"},
      {"u:p@tcp(h:1)/db?allowNativePasswords=", "invalid bool value for allowNativePasswords"},
      {"u:p@tcp(h:1)/db?maxAllowedPacket=-1", "invalid integer value for maxAllowedPacket: -1"},
      {"u:p@tcp(h:1)/db?maxAllowedPacket=4MB", "invalid integer value for maxAllowedPacket"},
  };
  for (const Case& c : cases) {
    auto source = ParseDataSource(c.text);
    ASSERT_FALSE(source) << c.text;
    // Matches a fragment, so a case may give only the part of the message that identifies the
    // failure.
    EXPECT_NE(source.error().find(c.error), std::string::npos) << c.text << ": " << source.error();
    EXPECT_TRUE(source.error().starts_with("invalid DSN: ")) << source.error();
  }
}

// What each option of the client turns into: a limit of the client library, nothing, or a session
// variable. Any of them reaching the session variables would fail every connection at run time.
TEST(DataSource, ClientOptions) {
  // 1000000h is 3.6e9 seconds: a valid duration, but above 2147483647, so it is capped instead of
  // wrapping to a negative limit.
  constexpr int kMax = std::numeric_limits<int>::max();
  struct Case {
    std::string options;
    // A case lists only what differs from these defaults. Fractions round up after the units are
    // summed: "2h0.5s" is 7200.5 seconds and gives 7201, while ".5m" is exactly 30.
    int connect = kDefaultConnectTimeoutSeconds, read = 0, write = 0;
    std::vector<std::pair<std::string, std::string>> sessionVariables = {};
  } cases[] = {
      {""},
      {"timeout=10s&readTimeout=30s&writeTimeout=1m30s", 10, 30, 90},
      // Below a second rounds up: the library counts whole seconds and takes 0 as none.
      {"timeout=500ms", 1},
      {"timeout=1.5s&readTimeout=1ns&writeTimeout=3\u00b5s", 2, 1, 1},
      {"readTimeout=2h0.5s&writeTimeout=.5m", kDefaultConnectTimeoutSeconds, 7201, 30},
      {"timeout=0", 0},  // no limit, as in Go
      {"timeout=%2B0s&readTimeout=-0s", 0},
      {"timeout=1000000h", kMax},  // beyond what the library holds
      {"tls=false&tls=0&tls=False&serverPubKey="},
      {"loc=Local"},
      {"loc=UTC"},
      {"loc=Asia%2FShanghai"},
      {"loc="},
      {"parseTime=true&interpolateParams=1&allowNativePasswords=true&allowOldPasswords=false&"
       "allowCleartextPasswords=0&allowAllFiles=false&allowFallbackToPlaintext=False&"
       "checkConnLiveness=true&clientFoundRows=TRUE&columnsWithAlias=false&"
       "multiStatements=false&rejectReadOnly=true&compress=false&maxAllowedPacket=0&"
       "maxAllowedPacket=67108864&connectionAttributes=program:mmlgw&timeTruncate=1s"},
      // Server variables, autocommit among them, go to the session.
      {"autocommit=1&timeout=5s&max_statement_time=30",
       5,
       0,
       0,
       {{"autocommit", "1"}, {"max_statement_time", "30"}}},
  };
  for (const Case& c : cases) {
    auto source = ParseDataSource("u:p@tcp(h:1)/db?" + c.options);
    ASSERT_TRUE(source) << c.options << ": " << source.error();
    EXPECT_EQ(source->connectTimeoutSeconds, c.connect) << c.options;
    EXPECT_EQ(source->readTimeoutSeconds, c.read) << c.options;
    EXPECT_EQ(source->writeTimeoutSeconds, c.write) << c.options;
    // For most cases the expected list is empty, which is what proves that the client's options
    // were consumed.
    EXPECT_EQ(source->sessionVariables, c.sessionVariables) << c.options;
  }
}

// A quote or backslash inside a value gets a backslash in front; an unescaped quote would end the
// password early and turn its remainder into further connect options. Only the collation is set
// here, yet the text must still name a charset. The zero read and write limits do not appear.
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
            R"(charset='utf8mb4' connect_timeout='10')");

  // A limit of 0 is left out: the library has none then.
  source.connectTimeoutSeconds = 0;
  source.readTimeoutSeconds = 30;
  source.writeTimeoutSeconds = 7;
  EXPECT_TRUE(SociConnectText(source).ends_with(
      "charset='utf8mb4' read_timeout='30' write_timeout='7'"))
      << SociConnectText(source);
}

// The second argument is the offset from UTC in seconds: 3600 + 1800 gives '+01:30'. Numeric
// values stay bare because the server refuses a quoted string for a numeric variable; other values
// are quoted, with an inner quote doubled.
TEST(DataSource, SessionSetupStatement) {
  DataSource source;
  source.charset = "utf8mb4";
  source.collation = "utf8mb4_general_ci";
  source.sessionVariables = {{"wait_timeout", "100"}, {"sql_mode", "it's"}, {"x", "-1.5"}};
  EXPECT_EQ(SessionSetupStatement(source, 3600 + 30 * 60),
            "SET NAMES 'utf8mb4' COLLATE 'utf8mb4_general_ci', time_zone = '+01:30', "
            "SESSION wait_timeout = 100, SESSION sql_mode = 'it''s', SESSION x = -1.5");
  // With neither charset nor collation there is no SET NAMES part, but the time zone is still set.
  EXPECT_EQ(SessionSetupStatement(DataSource{}, -5 * 3600), "SET time_zone = '-05:00'");
  // SET NAMES needs a character set before COLLATE, so it is derived from the collation's name up
  // to the first underscore: "latin1_swedish_ci" gives "latin1".
  DataSource latin;
  latin.collation = "latin1_swedish_ci";
  EXPECT_EQ(SessionSetupStatement(latin, 0),
            "SET NAMES 'latin1' COLLATE 'latin1_swedish_ci', time_zone = '+00:00'");
}

}  // namespace
}  // namespace mmlgw::dborm
