/*
 * Checks how YAML text becomes a YamlConfig record, how a configuration file that can't be read is
 * reported, and how log level words turn into numbers. Most decoding tests go through MustDecode
 * and compare single fields; tests of bad input call DecodeConfig or ReadConfig directly and look
 * at the exit code and message. The last large test reads a tab-separated table of documented keys
 * and uses the record of an empty document as the yardstick for each row.
 */
#include "mmlgw/config/config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace mmlgw::config {
namespace {

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros return without a value and so can't
// stand in a function that returns one. A failed decode is recorded and a default record comes
// back, so the caller's own checks still run.
YamlConfig MustDecode(std::string_view yaml) {
  auto decoded = DecodeConfig(yaml);
  EXPECT_TRUE(decoded.has_value()) << (decoded ? "" : decoded.error().message);
  return decoded.value_or(YamlConfig{});
}

TEST(DecodeConfig, EmptyDocumentKeepsDefaults) {
  // Four ways of saying nothing: no bytes, a blank line, a comment and a bare document marker.
  // Each must leave the defaults in place instead of failing.
  for (std::string_view yaml : {"", "\n", "# only a comment\n", "---\n"}) {
    const YamlConfig c = MustDecode(yaml);
    EXPECT_EQ(c.database.type, "mysql");
    EXPECT_EQ(c.database.connParam, kDefaultConnParam);
    EXPECT_EQ(c.database.maxIdleConns, 0);
    // 64 << 20 is 67108864 bytes, and the 16 << 20 below is 16777216.
    EXPECT_EQ(c.zafel.maxAnswerBytes, 64 << 20);
    EXPECT_EQ(c.zafel.maxJsonOutputBytes, 16 << 20);
    EXPECT_EQ(c.sshd.listenPort, 0);
    EXPECT_EQ(c.sshd.maxStartups, 64);
    EXPECT_EQ(c.telnetServer.maxStartupsPerHost, 8);
    EXPECT_EQ(c.logger.duration, 0);
    EXPECT_FALSE(c.snmpServer.trapBool);
    EXPECT_TRUE(c.snmpServer.community.empty());
    EXPECT_EQ(c.snmpServer.timeOut, 0);
    EXPECT_EQ(c.snmpServer.stateFile, "");
  }
}

TEST(DecodeConfig, SnmpTimeOutMayBeZeroOrLessAndStateFileIsAPath) {
  // A negative timeOut is kept as given, whereas a listenPort of -1 is an error in
  // ValuesThatDoNotFitTheirTypeFail.
  const YamlConfig c = MustDecode("snmpServer:\n  timeOut: -5\n  stateFile: /var/lib/x/e\n");
  EXPECT_EQ(c.snmpServer.timeOut, -5);
  EXPECT_EQ(c.snmpServer.stateFile, "/var/lib/x/e");
}

TEST(DecodeConfig, ReadsEverySection) {
  // Mixes flow style ({a: b}) and block style sections, since both must decode alike. Some keys
  // are left out on purpose so that the checks below can see their defaults survive inside a
  // section that is present.
  const YamlConfig c = MustDecode(R"(
logger: {file: /var/log/sys, level: INFO, duration: 24, count: 7}
logmml: {file: /var/log/mml, level: Result, duration: 1, count: 3}
sshd:
  listenAddr: 127.0.0.1
  listenPort: 2222
  privateKey: key
  maxConnNum: 5
  mmlHome: /tmp
  userName: admin
  password: secret
  authType: local
  tagNE: hlr
  maxStartups: 10
  maxStartupsPerHost: 2
telnetServer: {listenAddr: "", listenPort: 2323, maxConnNum: 2, userName: u, password: p, authType: zafel, tagNE: t, maxStartups: 5, maxStartupsPerHost: 0}
snmpServer:
  listenPort: 1161
  trapListen: true
  trapBool: yes
  trapTick: 60
  community: [public1, private1]
  roCommunity: [monitor1]
database: {user: mml, port: 3306, name: db, maxIdleConns: 4}
zafel: {httpUri: "http://127.0.0.1:8080", connectTimeout: 3, maxAnswerBytes: 1000, maxJsonOutputBytes: 0}
)");
  EXPECT_EQ(c.logger.file, "/var/log/sys");
  EXPECT_EQ(c.logger.duration, 24);
  EXPECT_EQ(c.logmml.count, 3);
  EXPECT_EQ(c.sshd.listenPort, 2222);
  EXPECT_EQ(c.sshd.maxConnNum, 5);
  EXPECT_EQ(c.sshd.tagNE, "hlr");
  EXPECT_EQ(c.sshd.maxStartups, 10);
  EXPECT_EQ(c.sshd.maxStartupsPerHost, 2);
  EXPECT_EQ(c.telnetServer.maxStartups, 5);
  // An explicit 0 must replace the default of 8 and not be taken for a missing key;
  // maxJsonOutputBytes below is the same case.
  EXPECT_EQ(c.telnetServer.maxStartupsPerHost, 0);
  EXPECT_EQ(c.telnetServer.listenAddr, "");
  EXPECT_EQ(c.telnetServer.authType, "zafel");
  EXPECT_TRUE(c.snmpServer.trapListen);
  // Written as yes in the document: for a boolean key that means true, while the text key
  // database.backup in the next test keeps the word itself.
  EXPECT_TRUE(c.snmpServer.trapBool);
  EXPECT_EQ(c.snmpServer.trapTick, 60);
  EXPECT_EQ(c.snmpServer.community, (std::vector<std::string>{"public1", "private1"}));
  EXPECT_EQ(c.snmpServer.roCommunity, (std::vector<std::string>{"monitor1"}));
  EXPECT_EQ(c.database.port, "3306");  // an unquoted number into a text key keeps its digits
  // The database section is given but has no type key, so the default stays. requestTimeout below
  // is the same case in the zafel section.
  EXPECT_EQ(c.database.type, "mysql");
  EXPECT_EQ(c.database.maxIdleConns, 4);
  EXPECT_EQ(c.zafel.connectTimeout, 3);
  EXPECT_EQ(c.zafel.requestTimeout, 300);
  EXPECT_EQ(c.zafel.maxAnswerBytes, 1000);
  EXPECT_EQ(c.zafel.maxJsonOutputBytes, 0);
}

TEST(DecodeConfig, KeysMatchExactlyAndUnknownKeysAreIgnored) {
  // Unknown keys appear both inside known sections and as a whole section of their own. MustDecode
  // also checks that none of them makes decoding fail.
  const YamlConfig c = MustDecode(R"(
sshd: {ListenPort: 1, listenport: 2, colour: red, timeout: 9, session: x}
extra: {anything: [1, 2]}
database: {backup: yes}
zafel: {userCrypt: whatever}
telnetServer: {timeout: 1, session: s, mmlHome: /h}
)");
  // ListenPort: 1 and listenport: 2 differ from listenPort only in case, so neither may set it and
  // the port stays 0.
  EXPECT_EQ(c.sshd.listenPort, 0);
  EXPECT_EQ(c.sshd.timeout, 9);
  EXPECT_EQ(c.database.backup, "yes");
}

TEST(DecodeConfig, AnyScalarIsTextForATextKey) {
  // The YAML values look like an integer, a boolean and a float, yet a text key must receive the
  // characters as written.
  const YamlConfig c = MustDecode("sshd: {userName: 123, password: true, tagNE: 1.5}\n");
  EXPECT_EQ(c.sshd.userName, "123");
  EXPECT_EQ(c.sshd.password, "true");
  EXPECT_EQ(c.sshd.tagNE, "1.5");
}

TEST(DecodeConfig, ValuesThatDoNotFitTheirTypeFail) {
  struct Case {
    const char* yaml;
    const char* names;  // text the message must contain
  };
  // 70000 is above 65535, the highest TCP port, and the twenty nines exceed even an unsigned
  // 64-bit integer. For a list or map where a single value belongs, the message has to name the
  // key, as there is no single value to quote.
  const Case cases[] = {
      {"sshd:\n  listenPort: 70000\n", "70000"},
      {"sshd:\n  listenPort: -1\n", "-1"},
      {"sshd:\n  listenPort: ssh\n", "ssh"},
      {"sshd:\n  maxConnNum: 99999999999999999999\n", "99999999999999999999"},
      {"snmpServer:\n  trapBool: maybe\n", "maybe"},
      {"snmpServer:\n  trapTick: 1.5\n", "1.5"},
      {"logger:\n  duration: [1]\n", "duration"},
      {"sshd:\n  userName: {a: b}\n", "userName"},
      {"sshd: [1, 2]\n", "sshd"},
      {"sshd: {listenPort: 1\n", ""},  // not YAML at all
  };
  for (const Case& c : cases) {
    auto decoded = DecodeConfig(c.yaml);
    // ASSERT leaves the test here, because calling error() on a result that holds a value is
    // undefined behaviour.
    ASSERT_FALSE(decoded.has_value()) << c.yaml;
    EXPECT_EQ(decoded.error().exitCode, 3);
    EXPECT_TRUE(decoded.error().message.starts_with("Unmarshal error: ")) << decoded.error().message;
    // The empty text of the last case is found at position 0 of whatever message comes back, so
    // that row checks just the exit code and the prefix.
    EXPECT_NE(decoded.error().message.find(c.names), std::string::npos) << decoded.error().message;
  }
}

TEST(DecodeConfig, ErrorNamesTheLine) {
  auto decoded = DecodeConfig("logger:\n  file: x\nsshd:\n  listenPort: 70000\n");
  ASSERT_FALSE(decoded);
  EXPECT_NE(decoded.error().message.find("line 4"), std::string::npos) << decoded.error().message;
}

TEST(ReadConfig, MissingFileIsExitCode2) {
  // A file that can't be read gives exit code 2, while text that can't be decoded gives 3.
  auto read = ReadConfig("/nonexistent/mmlgw.yaml");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().exitCode, 2);
  EXPECT_EQ(read.error().message,
            "Read yaml config file error: open /nonexistent/mmlgw.yaml: No such file or directory");
}

// A directory opens like a file; only reading it fails, and that must not pass for an empty file.
TEST(ReadConfig, DirectoryIsExitCode2) {
  const std::string dir = ::testing::TempDir();
  auto read = ReadConfig(dir);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().exitCode, 2);
  EXPECT_EQ(read.error().message, "Read yaml config file error: read " + dir + ": Is a directory");
}

TEST(LevelWords, SystemLog) {
  // Case does not matter. The empty word and unknown words give 1, the same as debug, and
  // "information" shows that merely beginning with a known word is not enough.
  const std::pair<const char*, int> cases[] = {
      {"trace", 0}, {"DEBUG", 1}, {"INFO", 2}, {"Warn", 3},    {"error", 4},
      {"fatal", 5}, {"off", 6},   {"", 1},     {"verbose", 1}, {"information", 1},
  };
  for (const auto& [word, level] : cases) EXPECT_EQ(LogLevelOf(word), level) << word;
}

TEST(LevelWords, MmlLog) {
  // The ret and result spellings give 0; the other words here, the empty one included, give 1.
  const std::pair<const char*, int> cases[] = {
      {"ret", 0}, {"Result", 0}, {"RET", 0}, {"cmd", 1}, {"command", 1}, {"", 1}, {"all", 1},
  };
  for (const auto& [word, level] : cases) EXPECT_EQ(LogMmlLevelOf(word), level) << word;
}

// README.md's configuration tables (rendered into mmlgw(8)) give every key a default. Writing
// that default out must give the record an empty file gives, and writing another value must
// change the record, or the key is not one the decoder reads.
TEST(DocumentedDefaults, EveryKeyOfTheReadmeHasItsDefault) {
  std::ifstream table(MMLGW_DOCUMENTED_KEYS);
  ASSERT_TRUE(table) << "no " << MMLGW_DOCUMENTED_KEYS << "; build the target mmlgw_docs";
  const YamlConfig defaults = MustDecode("");
  int keys = 0;
  for (std::string line; std::getline(table, line);) {
    std::vector<std::string> field;
    // Splits the row at its tabs. When no tab is left, the count passed to substr reaches past the
    // end and is clamped to it, so the rest of the line becomes the last field. A row ending in a
    // tab therefore still yields a fourth, empty field, which is how an empty default appears.
    for (size_t from = 0;;) {
      const size_t tab = line.find('\t', from);
      field.push_back(line.substr(from, tab - from));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    // The fields are section, key, type and default value, in that order.
    ASSERT_EQ(field.size(), 4u) << line;
    const std::string& type = field[2];
    const std::string& value = field[3];
    std::string same, other;
    if (type == "text") {
      // Builds a double-quoted YAML string, in which quotes and backslashes need a backslash.
      // Without the quotes an empty default would read as null rather than as empty text.
      std::string quoted = "\"";
      for (char c : value) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
      }
      same = quoted + "\"";
      other = "\"documented-default-check\"";
    } else if (type == "list of texts") {
      // Lists can only be checked against an empty default, because the row is tried as [] below.
      ASSERT_EQ(value, "") << line;
      same = "[]";
      other = "[documented-default-check]";
    } else if (type == "boolean") {
      same = value;
      other = value == "true" ? "false" : "true";
    } else {
      same = value;
      // Takes a number that is sure to differ from the default: 0 becomes 1, and anything else,
      // such as 64, becomes 0.
      other = value == "0" ? "1" : "0";
    }
    // Makes a one-key document, for example "sshd: {maxStartups: 64}", so that a difference from
    // the defaults can come from this key alone.
    const std::string key = field[0] + ": {" + field[1] + ": ";
    EXPECT_EQ(MustDecode(key + same + "}\n"), defaults) << line;
    EXPECT_NE(MustDecode(key + other + "}\n"), defaults) << line;
    ++keys;
  }
  // Keeps an empty or badly shortened table from passing just because the loop had little to
  // check.
  EXPECT_GT(keys, 50);
}

// The version is spelled out here, so changing it means changing this text too.
TEST(UserAgent, NamesTheVersion) { EXPECT_EQ(GetDefaultUserAgent(), "ZAFEL-mmlgw/2.2410.2"); }

}  // namespace
}  // namespace mmlgw::config
