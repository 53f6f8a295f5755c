// The gateway's queries against a real MariaDB server of the test's own.
#include "lib/dborm/dborm.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <mysql.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "lib/log/log.h"
#include "lib/testutil/memory_sink.h"
#include "lib/testutil/test_mariadb.h"

namespace mmlgw::dborm {
namespace {

using testutil::TestMariaDb;

using LogLines = testutil::MemorySink;

// Installs a process-wide logger that writes to one sink shared by every caller, and empties that
// sink, so a test sees just the lines logged after its call. Each later Take() returns what has
// gathered since the last one, which lets a loop check its cases one by one.
LogLines& CapturedLog(log::LogLevel level) {
  static auto* lines = new LogLines();  // loggers outlive the test
  log::SetLogger(log::NewEmsLogger3(*lines, "test", level));
  lines->Take();
  return *lines;
}

// Formats a time in the process's zone in the shape the session table's times are read back in, so
// it depends on the TZ set by SetUpTestSuite. The text takes 19 characters and a terminator, well
// within the 32.
std::string LocalTimeText(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

class DbormTest : public ::testing::Test {
 protected:
  // POSIX writes the offset with its sign reversed, so "MMT-5:45" lies east of UTC: midnight UTC
  // reads 05:45 here. A logout time written in UTC would be off by that much.
  static void SetUpTestSuite() {
    // A zone far from UTC, so that a time written in the wrong zone shows.
    setenv("TZ", "MMT-5:45", 1);
    // localtime_r need not look at TZ itself, so the new zone has to be loaded explicitly before
    // any test formats a time.
    tzset();
  }
  // Clearing the pointer matters when the suite is repeated in one process: SetUp starts a server
  // only when it finds null.
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // Started here rather than in SetUpTestSuite, where a failure would only skip the tests.
    if (server_ == nullptr) {
      auto started = TestMariaDb::Start();
      ASSERT_TRUE(started) << started.error();
      // The static pointer takes ownership here, and TearDownTestSuite deletes the server after
      // the last test.
      server_ = started->release();
    }
    // A test that stops the server may leave early through a failed assertion, so the server is
    // brought up before Reset needs it.
    ASSERT_TRUE(server_->Restart());
    ASSERT_TRUE(server_->Reset());
    log::SetLogger(nullptr);
    ASSERT_TRUE(Open(std::string(TestMariaDb::kConnParam)));
  }

  static std::expected<void, std::string> Open(const std::string& connParam) {
    return InitDbClient("mysql", server_->user(), server_->password(), server_->host(),
                        server_->port(), server_->database(), connParam);
  }
  // Makes the client the tests use; the one before stays when this one cannot be made.
  static std::expected<void, std::string> InitDbClient(
      const std::string& type, const std::string& user, const std::string& password,
      const std::string& host, const std::string& port, const std::string& name,
      const std::string& connParam) {
    auto opened = Client::Open(type, user, password, host, port, name, connParam);
    if (!opened) return std::unexpected(opened.error());
    client_ = std::move(*opened);
    return {};
  }
  static void Sql(std::string_view sql) {
    auto done = server_->Execute(sql);
    ASSERT_TRUE(done) << done.error();
  }
  static std::string Query(std::string_view sql) {
    auto rows = server_->Execute(sql);
    EXPECT_TRUE(rows) << rows.error();
    return rows.value_or("");
  }

  static inline TestMariaDb* server_ = nullptr;
  static inline std::shared_ptr<Client> client_;
};

TEST_F(DbormTest, LookupsBindTheirValues) {
  Sql(R"(INSERT INTO mml_command (ne_type, category, cat_display, operation, object,
           mml_display, param_json)
         VALUES ('OMC', 'cfg', 'Configuration', 'LST', 'NE', 'LST NE: ID=?;',
                 '[{"name":"ID","alias":"neId","loc":"true"}]'),
                ('OMC', '', '', 'x''y', 'NE', 'quoted', NULL);
         INSERT INTO mml_http_map (operation, object, method, uri, ext_uri, param_tag, params,
                                   input, output)
         VALUES ('LST', 'NE', 'GET', '/api/ne', '/{id}', 'sql', 'a=1', '{"in":1}', '{"out":2}');)");
  auto command = client_->GetMmlCommand("mml_command", "LST", "NE");
  ASSERT_TRUE(command) << command.error();
  ASSERT_TRUE(command->has_value());
  const MmlCommand& row = **command;
  EXPECT_GT(row.ID, 0);
  EXPECT_EQ(row.NeType, "OMC");
  EXPECT_EQ(row.Category, "cfg");
  EXPECT_EQ(row.CatDisplay, "Configuration");
  EXPECT_EQ(row.Operation, "LST");
  EXPECT_EQ(row.Object, "NE");
  EXPECT_EQ(row.MmlDisplay, "LST NE: ID=?;");
  ASSERT_EQ(row.ParamJson.size(), 1u);
  EXPECT_EQ(row.ParamJson[0].name, "ID");
  EXPECT_EQ(row.ParamJson[0].alias, "neId");
  EXPECT_EQ(row.ParamJson[0].loc, "true");

  auto map = client_->GetMmlHttpMap("mml_http_map", "LST", "NE");
  ASSERT_TRUE(map) << map.error();
  ASSERT_TRUE(map->has_value());
  EXPECT_EQ((*map)->Method, "GET");
  EXPECT_EQ((*map)->URI, "/api/ne");
  EXPECT_EQ((*map)->ExtUri, "/{id}");
  EXPECT_EQ((*map)->ParamTag, "sql");
  EXPECT_EQ((*map)->Params, "a=1");
  EXPECT_EQ((*map)->Input, R"({"in":1})");
  EXPECT_EQ((*map)->Output, R"({"out":2})");

  // Quotes and other SQL characters are compared as plain characters.
  struct Case {
    std::string operation, object;
    bool found;
  } cases[] = {
      {"x'y", "NE", true},
      {"x'", "NE", false},
      {"LST' OR '1'='1", "NE", false},
      {"LST", "NE' -- ", false},
      {"LST\\", "NE", false},
      {"lst", "ne", true},  // the column's collation ignores letter case
      {"DSP", "NE", false},
  };
  for (const Case& c : cases) {
    auto found = client_->GetMmlCommand("mml_command", c.operation, c.object);
    ASSERT_TRUE(found) << c.operation << ": " << found.error();
    EXPECT_EQ(found->has_value(), c.found) << c.operation << " " << c.object;
    auto mapped = client_->GetMmlHttpMap("mml_http_map", c.operation, c.object);
    ASSERT_TRUE(mapped) << c.operation << ": " << mapped.error();
  }
  EXPECT_EQ(Query("SELECT COUNT(*) FROM mml_command"), "2\n");
}

TEST_F(DbormTest, LookupNullColumnsAndTwoMatchingRows) {
  Sql(R"(INSERT INTO mml_http_map (operation, object, method, input, output)
         VALUES ('ADD', 'USER', 'POST', NULL, NULL), ('ADD', 'USER', 'PUT', '{}', '{}');)");
  auto map = client_->GetMmlHttpMap("mml_http_map", "ADD", "USER");
  ASSERT_TRUE(map) << map.error();
  ASSERT_TRUE(map->has_value());
  EXPECT_TRUE((*map)->Method == "POST" || (*map)->Method == "PUT") << (*map)->Method;
  if ((*map)->Method == "POST") {
    EXPECT_EQ((*map)->Input, "");
    EXPECT_EQ((*map)->Output, "");
  }
}

TEST_F(DbormTest, ParamJsonIsDecodedWhileTheRowIsRead) {
  Sql(R"(INSERT INTO mml_command (operation, object, param_json) VALUES
         ('A', 'NULL', NULL), ('A', 'EMPTY', ''),
         ('A', 'VALID', '[{"name":"n","ALIAS":"a","apostr":"true"},{"name":"m"}]'),
         ('A', 'OBJECT', '{"name":"n"}'), ('A', 'BROKEN', '[{"name":'),
         ('A', 'NUMBERS', '[1,2]');)");
  for (const char* object : {"NULL", "EMPTY"}) {
    auto row = client_->GetMmlCommand("mml_command", "A", object);
    ASSERT_TRUE(row) << object << ": " << row.error();
    ASSERT_TRUE(row->has_value()) << object;
    EXPECT_TRUE((*row)->ParamJson.empty()) << object;
  }
  auto valid = client_->GetMmlCommand("mml_command", "A", "VALID");
  ASSERT_TRUE(valid) << valid.error();
  ASSERT_EQ((*valid)->ParamJson.size(), 2u);
  EXPECT_EQ((*valid)->ParamJson[0].alias, "a");
  EXPECT_EQ((*valid)->ParamJson[0].apostr, "true");
  EXPECT_EQ((*valid)->ParamJson[1].name, "m");

  LogLines& log = CapturedLog(log::LogLevel::kError);
  for (const char* object : {"OBJECT", "BROKEN", "NUMBERS"}) {
    auto row = client_->GetMmlCommand("mml_command", "A", object);
    ASSERT_FALSE(row) << object;
    EXPECT_TRUE(row.error().starts_with("param_json: ")) << row.error();
    std::string logged = log.Take();
    EXPECT_NE(logged.find("Failed to Get: param_json: "), std::string::npos) << logged;
  }
  // No row is no error and no log line.
  auto none = client_->GetMmlCommand("mml_command", "A", "NONE");
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(log.Take(), "");
}

// Both rows in one statement are the rows of the two lookups, their failures included.
TEST_F(DbormTest, CommandAndMapInOneStatementAreTheRowsOfTwoLookups) {
  Sql(R"(INSERT INTO mml_command (ne_type, operation, object, mml_display, param_json) VALUES
           ('OMC', 'LST', 'NE', 'LST NE', '[{"name":"ID","alias":"neId"}]'),
           ('OMC', 'LST', 'NE', 'second', NULL),
           ('OMC', 'DSP', 'NE', '', NULL), ('OMC', 'x''y', 'NE', 'quoted', NULL),
           ('OMC', 'A', 'BROKEN', '', '[{"name":'),
           ('OMC', 'LONG', 'NE', REPEAT('d', 255),
            CONCAT('[{"name":"', REPEAT('n', 300), '"}]'));
         INSERT INTO mml_http_map (ne_type, operation, object, method, uri, ext_uri, param_tag,
                                   params, input, output) VALUES
           ('OMC', 'LST', 'NE', 'GET', '/api/ne', '/{id}', 'sql', 'a=1', '{"in":1}', '{"out":2}'),
           ('OMC', 'LST', 'NE', 'PUT', '/second', '', '', '', NULL, NULL),
           ('OMC', 'x''y', 'NE', 'POST', '', '', '', '', NULL, NULL),
           ('OMC', 'NOCMD', 'NE', 'GET', '/x', '', '', '', NULL, NULL),
           ('OMC', 'LONG', 'NE', 'GET', REPEAT('u', 255), '', '', REPEAT('p', 257), REPEAT('i', 60000),
            REPEAT('o', 256));
         DROP TABLE IF EXISTS odd_map;
         CREATE TABLE odd_map (id INT PRIMARY KEY, operation TEXT, object TEXT);
         INSERT INTO odd_map VALUES (1, 'LST', 'NE');)");
  auto sameCommand = [](const MmlCommand& a, const MmlCommand& b) {
    auto names = [](const MmlCommand& c) {
      std::vector<std::string> all;
      for (const MmlParamDesc& d : c.ParamJson) all.push_back(d.name + "/" + d.alias);
      return all;
    };
    return a.ID == b.ID && a.NeType == b.NeType && a.Category == b.Category &&
           a.CatDisplay == b.CatDisplay && a.Operation == b.Operation && a.Object == b.Object &&
           a.MmlDisplay == b.MmlDisplay && names(a) == names(b);
  };
  auto sameMap = [](const MmlHttpMap& a, const MmlHttpMap& b) {
    return a.ID == b.ID && a.NeType == b.NeType && a.Operation == b.Operation &&
           a.Object == b.Object && a.Method == b.Method && a.URI == b.URI && a.ExtUri == b.ExtUri &&
           a.ParamTag == b.ParamTag && a.Params == b.Params && a.Input == b.Input &&
           a.Output == b.Output;
  };
  struct Case {
    const char* commandTable;
    const char* mapTable;
    std::string operation, object;
  } cases[] = {
      {"mml_command", "mml_http_map", "LST", "NE"},    // two rows each: the first of each
      {"mml_command", "mml_http_map", "lst", "ne"},    // the columns' collation ignores case
      {"mml_command", "mml_http_map", "DSP", "NE"},    // no map row
      {"mml_command", "mml_http_map", "x'y", "NE"},    // a quote, and NULL columns
      {"mml_command", "mml_http_map", "NOCMD", "NE"},  // a map row but no command row
      {"mml_command", "mml_http_map", "LST' OR '1'='1", "NE"},
      {"mml_command", "mml_http_map", "A", "BROKEN"},  // param_json that does not decode
      {"mml_command", "mml_http_map", "LONG", "NE"},   // values longer than a first buffer
      {"mml_command", "no_such_map", "LST", "NE"},     // the map table is missing
      {"mml_command", "odd_map", "LST", "NE"},         // ... or has other columns
      {"mml_command", "bad name", "LST", "NE"},
      {"no_such_command", "mml_http_map", "LST", "NE"},
  };
  // Kept connections run the statement prepared; every case must come out the same both ways,
  // and again when the statement is already prepared.
  const auto counter = [](std::string_view name) {
    const std::string status = Query("SHOW GLOBAL STATUS LIKE '" + std::string(name) + "'");
    return std::atol(status.substr(status.find('\t') + 1).c_str());
  };
  const auto prepared = [&] { return counter("Com_stmt_execute"); };
  struct Mode {
    int64_t maxIdle;
    int rounds;
  };
  for (const Mode mode : {Mode{0, 1}, Mode{4, 2}}) {
    client_->SetMaxIdleConns(mode.maxIdle);
    const long preparedBefore = prepared();
    for (int round = 0; round < mode.rounds; ++round) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.commandTable) + " " + c.mapTable + " " + c.operation +
                     " maxIdle " + std::to_string(mode.maxIdle) + " round " +
                     std::to_string(round));
        auto both = client_->GetMmlCommandAndMap(c.commandTable, c.mapTable, c.operation, c.object);
        auto command = client_->GetMmlCommand(c.commandTable, c.operation, c.object);
        ASSERT_EQ(both.has_value(), command.has_value());
        if (!command) {
          EXPECT_EQ(both.error(), command.error());
          continue;
        }
        ASSERT_EQ(both->has_value(), command->has_value());
        if (!command->has_value()) continue;
        EXPECT_TRUE(sameCommand((*both)->command, **command));
        const auto& map = (*both)->map;
        auto apart = client_->GetMmlHttpMap(c.mapTable, c.operation, c.object);
        ASSERT_EQ(map.has_value(), apart.has_value());
        if (!apart) {
          EXPECT_EQ(map.error(), apart.error());
          continue;
        }
        ASSERT_EQ(map->has_value(), apart->has_value());
        if (apart->has_value()) {
          EXPECT_TRUE(sameMap(**map, **apart));
        }
      }
    }
    EXPECT_EQ(prepared() > preparedBefore, mode.maxIdle > 0) << "maxIdle " << mode.maxIdle;
    if (mode.maxIdle == 0) continue;
    // On a connection that has served before, a lookup is one run of the statement prepared
    // then: not prepared again, no text statement, no fallback to the separate lookups. (A
    // failed case above leaves no kept connection, so one serves twice first; and MariaDB counts
    // the runs of a prepared SELECT among its selects.)
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(client_->GetMmlCommandAndMap("mml_command", "mml_http_map", "LST", "NE"));
    }
    const long executes = counter("Com_stmt_execute");
    const long prepares = counter("Com_stmt_prepare");
    const long selects = counter("Com_select");
    for (const char* operation : {"LST", "LONG"}) {
      auto kept = client_->GetMmlCommandAndMap("mml_command", "mml_http_map", operation, "NE");
      ASSERT_TRUE(kept && kept->has_value() && (*kept)->map && (*kept)->map->has_value());
    }
    EXPECT_EQ(counter("Com_stmt_execute") - executes, 2);
    EXPECT_EQ(counter("Com_stmt_prepare") - prepares, 0);
    EXPECT_EQ(counter("Com_select") - selects, 2);
  }
  client_->SetMaxIdleConns(0);
  // The cases above cover every way out; make sure they did not all take the same one.
  auto selects = [] {
    const std::string status = Query("SHOW GLOBAL STATUS LIKE 'Com_select'");
    return std::atol(status.substr(status.find('\t') + 1).c_str());
  };
  const long before = selects();
  auto first = client_->GetMmlCommandAndMap("mml_command", "mml_http_map", "LST", "NE");
  EXPECT_EQ(selects() - before, 1) << "one statement for both rows";
  ASSERT_TRUE(first && first->has_value() && (*first)->map && (*first)->map->has_value());
  EXPECT_EQ((*first)->command.MmlDisplay, "LST NE");
  EXPECT_EQ((*(*first)->map)->Method, "GET");
  auto missing = client_->GetMmlCommandAndMap("mml_command", "no_such_map", "LST", "NE");
  ASSERT_TRUE(missing && missing->has_value());
  EXPECT_FALSE((*missing)->map.has_value());
  Sql("DROP TABLE odd_map");
}

// A statement prepared on a kept connection outlives changes of its tables: it must fail as
// the statement text would while a table is gone, and read by name again once it is back.
TEST_F(DbormTest, KeptStatementFollowsItsTablesChanges) {
  Sql("DROP TABLE IF EXISTS kept_map, moved_map; CREATE TABLE kept_map LIKE mml_http_map;"
      "INSERT INTO mml_command (operation, object, mml_display) VALUES ('LST', 'NE', 'LST NE');"
      "INSERT INTO kept_map (operation, object, method) VALUES ('LST', 'NE', 'GET');");
  client_->SetMaxIdleConns(4);
  auto lookup = [] { return client_->GetMmlCommandAndMap("mml_command", "kept_map", "LST", "NE"); };
  // The connection's first operation sends the text; its second prepares the statement.
  ASSERT_TRUE(lookup());
  auto first = lookup();
  ASSERT_TRUE(first && first->has_value() && (*first)->map && (*first)->map->has_value());
  EXPECT_EQ((*(*first)->map)->Method, "GET");

  Sql("RENAME TABLE kept_map TO moved_map");
  auto gone = lookup();
  ASSERT_TRUE(gone) << gone.error();
  ASSERT_TRUE(gone->has_value());
  EXPECT_EQ((*gone)->command.MmlDisplay, "LST NE");
  ASSERT_FALSE((*gone)->map);
  auto apart = client_->GetMmlHttpMap("kept_map", "LST", "NE");
  ASSERT_FALSE(apart);
  EXPECT_EQ((*gone)->map.error(), apart.error());

  Sql("RENAME TABLE moved_map TO kept_map;"
      "ALTER TABLE kept_map MODIFY method VARCHAR(16) NOT NULL DEFAULT '' FIRST;"
      "UPDATE kept_map SET method = 'PUT'");
  for (int i = 0; i < 2; ++i) {
    auto back = lookup();
    ASSERT_TRUE(back && back->has_value() && (*back)->map && (*back)->map->has_value());
    EXPECT_EQ((*(*back)->map)->Method, "PUT");
    EXPECT_EQ((*(*back)->map)->Operation, "LST");
  }

  // A value larger than any buffer is kept for, then short ones again.
  Sql("ALTER TABLE kept_map MODIFY output MEDIUMTEXT NULL");
  for (const size_t length : {100'000, 100'000, 5, 70'000}) {
    Sql("UPDATE kept_map SET output = REPEAT('o', " + std::to_string(length) + ")");
    auto read = lookup();
    ASSERT_TRUE(read && read->has_value() && (*read)->map && (*read)->map->has_value());
    EXPECT_EQ((*(*read)->map)->Output, std::string(length, 'o'));
  }
  client_->SetMaxIdleConns(0);
  Sql("DROP TABLE kept_map");
}

TEST_F(DbormTest, LogoutUpdateMarksTheTokensSessionsOffline) {
  Sql(R"(INSERT INTO session (account_id, name, host, access_token, expires, status, shake_time)
         VALUES ('7', 'alice', '10.1.1.1', 'ab12', 4000000000, 'online', '2024-01-02 03:04:05'),
                ('8', 'bob', '10.1.1.2', 'cd34', 60, 'online', NULL);)");
  std::time_t before = std::time(nullptr);
  auto session = client_->LogoutUpdateSession("ab12");
  std::time_t after = std::time(nullptr);
  ASSERT_TRUE(session) << session.error();
  EXPECT_GT(session->Id, 0);
  EXPECT_EQ(session->AccountId, "7");
  EXPECT_EQ(session->Name, "alice");
  EXPECT_EQ(session->Host, "10.1.1.1");
  EXPECT_EQ(session->AccessToken, "ab12");
  EXPECT_EQ(session->Expires, 4000000000u);
  EXPECT_EQ(session->Status, "offline");
  EXPECT_EQ(session->ShakeTime, "2024-01-02 03:04:05");
  EXPECT_TRUE(session->LogoutTime == LocalTimeText(before) ||
              session->LogoutTime == LocalTimeText(after))
      << session->LogoutTime << " local now " << LocalTimeText(before);
  EXPECT_EQ(Query("SELECT access_token, status, logout_time IS NULL FROM session ORDER BY id"),
            "ab12\toffline\t0\ncd34\tonline\t1\n");

  auto unknown = client_->LogoutUpdateSession("ffff");
  ASSERT_TRUE(unknown) << unknown.error();
  EXPECT_EQ(unknown->Id, 0);
  EXPECT_EQ(unknown->AccessToken, "");
  EXPECT_EQ(unknown->LogoutTime, "");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM session WHERE status = 'online'"), "1\n");
}

TEST_F(DbormTest, AccountTestUsesTheDatabasesMd5) {
  Sql(R"(INSERT INTO ZAFEL_PUB.sysUser (userName, password) VALUES
         ('admin', MD5('s3cret')), ('upper', UPPER(MD5('s3cret'))), ('o''neil', MD5('x''y'));)");
  struct Case {
    std::string user, password;
    bool exists;
  } cases[] = {
      {"admin", "s3cret", true},  {"admin", "S3cret", false},        {"admin", "", false},
      {"upper", "s3cret", false},  // an upper-case digest is not md5's text
      {"o'neil", "x'y", true},    {"admin' -- ", "anything", false}, {"nobody", "s3cret", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(client_->XormExistUser(c.user, c.password), c.exists) << c.user << " / " << c.password;
  }
}

TEST_F(DbormTest, ConcurrentOperationsEachGetAConnection) {
  Sql("INSERT INTO mml_command (operation, object) VALUES ('LST', 'NE');"
      "INSERT INTO ZAFEL_PUB.sysUser (userName, password) VALUES ('admin', MD5('pw'));");
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&failures] {
      for (int i = 0; i < 10; ++i) {
        auto row = client_->GetMmlCommand("mml_command", "LST", "NE");
        if (!row || !row->has_value() || !client_->XormExistUser("admin", "pw")) ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, 0);
}

TEST_F(DbormTest, ServerStoppedMidRun) {
  Sql("INSERT INTO ZAFEL_PUB.sysUser (userName, password) VALUES ('admin', MD5('pw'));"
      "INSERT INTO mml_command (operation, object) VALUES ('LST', 'NE');");
  ASSERT_TRUE(client_->XormExistUser("admin", "pw"));
  ASSERT_TRUE(server_->Stop());

  LogLines& log = CapturedLog(log::LogLevel::kTrace);
  auto command = client_->GetMmlCommand("mml_command", "LST", "NE");
  ASSERT_FALSE(command);
  EXPECT_NE(log.Take().find("Failed to Get: "), std::string::npos);
  EXPECT_FALSE(client_->GetMmlHttpMap("mml_http_map", "LST", "NE"));
  EXPECT_FALSE(client_->LogoutUpdateSession("ab12"));
  EXPECT_FALSE(client_->XormExistUser("admin", "pw"));
  std::string logged = log.Take();
  EXPECT_EQ(logged.find("pw'"), std::string::npos) << logged;
  EXPECT_EQ(logged.find(server_->password()), std::string::npos) << logged;

  ASSERT_TRUE(server_->Restart());
  auto again = client_->GetMmlCommand("mml_command", "LST", "NE");
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->has_value());
  EXPECT_TRUE(client_->XormExistUser("admin", "pw"));
}

// Connections the server has accepted so far, the reading's own included.
long ServerConnections(const TestMariaDb& server) {
  auto row = server.Execute("SHOW GLOBAL STATUS LIKE 'Connections'");
  EXPECT_TRUE(row) << row.error();
  // The text needs a variable of its own because strtol reads through a pointer into it.
  const std::string text = row.value_or("");
  return std::strtol(text.c_str() + text.find('\t') + 1, nullptr, 10);
}

TEST_F(DbormTest, KeptConnectionsAreReusedAndSurviveARestart) {
  Sql("INSERT INTO mml_command (operation, object) VALUES ('LST', 'NE');");
  struct Case {
    int64_t maxIdle;
    long opened;  // by three lookups in a row
  };
  for (const Case& c : {Case{0, 3}, Case{-1, 3}, Case{4, 1}}) {
    client_->SetMaxIdleConns(c.maxIdle);
    const long before = ServerConnections(*server_);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(client_->GetMmlCommand("mml_command", "LST", "NE"));
    // The second reading is a connection of its own too.
    EXPECT_EQ(ServerConnections(*server_) - before, c.opened + 1) << "maxIdle " << c.maxIdle;
  }

  // The kept connection died with the server; the first lookup after the restart must not fail
  // for it (it is younger than the idle check's age, so only the retry can save it).
  ASSERT_TRUE(server_->Stop());
  ASSERT_TRUE(server_->Restart());
  auto found = client_->GetMmlCommand("mml_command", "LST", "NE");
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->has_value());
  EXPECT_TRUE(client_->LogoutUpdateSession("ab12"));

  // Likewise for the statement prepared on the kept connection for the command's rows.
  ASSERT_TRUE(client_->GetMmlCommandAndMap("mml_command", "mml_http_map", "LST", "NE"));
  ASSERT_TRUE(server_->Stop());
  ASSERT_TRUE(server_->Restart());
  auto both = client_->GetMmlCommandAndMap("mml_command", "mml_http_map", "LST", "NE");
  ASSERT_TRUE(both) << both.error();
  EXPECT_TRUE(both->has_value());
  client_->SetMaxIdleConns(0);
}

TEST_F(DbormTest, InitDbClientDoesNotContactTheServer) {
  ASSERT_TRUE(server_->Stop());
  // Nothing listens, yet the client opens; the first query fails instead.
  ASSERT_TRUE(Open(std::string(TestMariaDb::kConnParam)));
  EXPECT_FALSE(client_->GetMmlCommand("mml_command", "LST", "NE"));
  ASSERT_TRUE(server_->Restart());
  auto found = client_->GetMmlCommand("mml_command", "LST", "NE");
  ASSERT_TRUE(found) << found.error();
}

TEST_F(DbormTest, InitDbClientLogsAndRejects) {
  LogLines& log = CapturedLog(log::LogLevel::kTrace);
  auto opened = Open(std::string(TestMariaDb::kConnParam));
  ASSERT_TRUE(opened) << opened.error();
  std::string logged = log.Take();
  // The expected line shows the whole connection string, with user, port and options, but six
  // asterisks in place of the password.
  std::string masked = "dbType:mysql dbUrl:mmlgw:******@tcp(127.0.0.1:" + server_->port() +
                       ")/zafel?" + std::string(TestMariaDb::kConnParam) + ":\n";
  EXPECT_NE(logged.find(masked), std::string::npos) << logged;
  EXPECT_EQ(logged.find(server_->password()), std::string::npos) << logged;

  struct Case {
    std::string type, port, error;
  } cases[] = {
      {"oracle", server_->port(), "unknown database type \"oracle\""},
      {"MySQL", server_->port(), "unknown database type \"MySQL\""},
      {"mysql", "not-a-port", "invalid DSN: invalid port"},
  };
  // The type is compared exactly, so "MySQL" is refused like "oracle". The returned error must
  // also appear in the log after the fixed prefix, which is matched letter for letter: a change of
  // the message has to be made here too.
  for (const Case& c : cases) {
    auto failed = InitDbClient(c.type, "u", "secret", "127.0.0.1", c.port, "zafel", "");
    ASSERT_FALSE(failed) << c.type;
    EXPECT_NE(failed.error().find(c.error), std::string::npos) << failed.error();
    std::string lines = log.Take();
    EXPECT_NE(lines.find("Failed to connet database: " + failed.error()), std::string::npos)
        << lines;
    EXPECT_EQ(lines.find("secret"), std::string::npos) << lines;
  }
}

TEST_F(DbormTest, ConnectionOptions) {
  // Unknown options become session variables of every connection.
  ASSERT_TRUE(Open(std::string(TestMariaDb::kConnParam) +
                   "&sql_mode=ANSI_QUOTES&wait_timeout=100&autocommit=ON"));
  Sql("INSERT INTO mml_command (operation, object, mml_display) VALUES ('LST', 'NE', "
      "'Größe ☃ 表');");
  auto row = client_->GetMmlCommand("mml_command", "LST", "NE");
  ASSERT_TRUE(row) << row.error();
  ASSERT_TRUE(row->has_value());
  EXPECT_EQ((*row)->MmlDisplay, "Größe ☃ 表");
  auto unicode = client_->GetMmlCommand("mml_command", "LST", "Größe");
  ASSERT_TRUE(unicode) << unicode.error();

  ASSERT_TRUE(Open(std::string(TestMariaDb::kConnParam) + "&no_such_variable=1"));
  auto refused = client_->GetMmlCommand("mml_command", "LST", "NE");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("no_such_variable"), std::string::npos) << refused.error();

  ASSERT_TRUE(Open(std::string(TestMariaDb::kConnParam)));
  EXPECT_FALSE(client_->GetMmlCommand("mml_command; DROP TABLE session", "LST", "NE"));
  EXPECT_FALSE(client_->GetMmlHttpMap("`mml_http_map`", "LST", "NE"));
  auto qualified = client_->GetMmlCommand(server_->database() + ".mml_command", "LST", "NE");
  ASSERT_TRUE(qualified) << qualified.error();
}

// Client options reach the client library, not the session: with each of them set a lookup
// still works, and an unusable value stops InitDbClient rather than every later query.
TEST_F(DbormTest, ClientOptionsAreNotSessionVariables) {
  Sql("INSERT INTO mml_command (operation, object) VALUES ('LST', 'NE');");
  for (const char* options :
       {"timeout=10s&readTimeout=30s", "writeTimeout=1m30s&timeout=500ms", "timeout=0",
        "loc=Local&parseTime=true", "loc=Asia%2FShanghai&tls=false&serverPubKey=",
        "allowNativePasswords=true&allowOldPasswords=false&allowCleartextPasswords=false&"
        "allowAllFiles=false&allowFallbackToPlaintext=false&checkConnLiveness=true&"
        "clientFoundRows=true&columnsWithAlias=true&multiStatements=false&rejectReadOnly=true&"
        "compress=false&maxAllowedPacket=4194304&connectionAttributes=a:b&timeTruncate=1s",
        "autocommit=1"}) {
    ASSERT_TRUE(Open(std::string(TestMariaDb::kConnParam) + "&" + options)) << options;
    auto row = client_->GetMmlCommand("mml_command", "LST", "NE");
    ASSERT_TRUE(row) << options << ": " << row.error();
    EXPECT_TRUE(row->has_value()) << options;
  }

  LogLines& log = CapturedLog(log::LogLevel::kError);
  for (const char* options : {"timeout=abc", "readTimeout=10", "tls=bogus", "loc=Nowhere"}) {
    auto refused = Open(std::string(TestMariaDb::kConnParam) + "&" + options);
    ASSERT_FALSE(refused) << options;
    EXPECT_TRUE(refused.error().starts_with("invalid DSN: ")) << refused.error();
    EXPECT_NE(log.Take().find("Failed to connet database: " + refused.error()), std::string::npos);
  }
}

// A host that takes the TCP connection and then never sends the server's greeting, as a hung
// server or a half-open firewall path does. Only the kernel's backlog answers: nobody accepts.
class SilentListener {
 public:
  // The address is zeroed, so it asks for port 0 and the kernel picks a free one, which
  // getsockname then reads back. The backlog of 16 lets connections complete although accept is
  // never called. Errors use ADD_FAILURE because ASSERT cannot be used in a constructor.
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        listen(fd_, 16) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen: " << std::strerror(errno);
    }
    // The port is held in network byte order and must be converted before it is printed into the
    // connection settings.
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { close(fd_); }
  std::string port() const { return std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(DbormTest, SilentHostIsGivenUpAfterTheConnectLimit) {
  SilentListener silent;
  // The read limit does not cover the wait for the greeting; the connect limit must.
  for (const char* options : {"timeout=1s", "timeout=1s&readTimeout=1h"}) {
    ASSERT_TRUE(InitDbClient("mysql", "u", "p", "127.0.0.1", silent.port(), "zafel",
                             std::string(TestMariaDb::kConnParam) + "&" + options));
    // On a thread of its own, so that a lookup that never ends fails the test instead of
    // hanging it; such a thread is left behind until the process ends.
    auto outcome = std::make_shared<std::promise<std::string>>();
    std::future<std::string> failure = outcome->get_future();
    const auto start = std::chrono::steady_clock::now();
    std::thread([outcome, client = client_] {
      auto row = client->GetMmlCommand("mml_command", "LST", "NE");
      outcome->set_value(row ? "no error" : row.error());
    }).detach();
    ASSERT_EQ(failure.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << options << ": the lookup still waits";
    const auto waited = std::chrono::steady_clock::now() - start;
    const std::string error = failure.get();
    EXPECT_NE(error, "no error") << options;
    // At least the limit, so the failure is the limit's and not a refused connection.
    EXPECT_GE(waited, std::chrono::milliseconds(900)) << options << ": " << error;
    EXPECT_LT(waited, std::chrono::seconds(5)) << options << ": " << error;
  }
}

TEST_F(DbormTest, TraceLevelEchoesStatementsWithoutValues) {
  CapturedLog(log::LogLevel::kTrace);
  ASSERT_TRUE(Open(std::string(TestMariaDb::kConnParam)));
  Sql("INSERT INTO ZAFEL_PUB.sysUser (userName, password) VALUES ('admin', MD5('pw-1234'));");
  ::testing::internal::CaptureStdout();
  bool exists = client_->XormExistUser("admin", "pw-1234");
  std::string echoed = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(exists);
  EXPECT_NE(echoed.find("[SQL] SELECT 1 FROM `ZAFEL_PUB`.`sysUser` WHERE"), std::string::npos)
      << echoed;
  EXPECT_EQ(echoed.find("pw-1234"), std::string::npos) << echoed;
  EXPECT_EQ(echoed.find(server_->password()), std::string::npos) << echoed;

  // Below trace nothing is echoed.
  CapturedLog(log::LogLevel::kDebug);
  ASSERT_TRUE(Open(std::string(TestMariaDb::kConnParam)));
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(client_->XormExistUser("admin", "pw-1234"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// A connection of the test's own, as the gateway's account (which may lock the tables for the
// length of one test), holding LOCK TABLES mml_command WRITE until it is dropped: every read of
// the table waits for it.
class TableLock {
 public:
  explicit TableLock(const TestMariaDb& server) : mysql_(mysql_init(nullptr)) {
    if (mysql_real_connect(mysql_, server.host().c_str(), server.user().c_str(),
                           server.password().c_str(), server.database().c_str(),
                           static_cast<unsigned>(std::stoi(server.port())), nullptr,
                           0) == nullptr ||
        mysql_query(mysql_, "LOCK TABLES mml_command WRITE") != 0) {
      ADD_FAILURE() << "cannot lock: " << mysql_error(mysql_);
    }
  }
  ~TableLock() { mysql_close(mysql_); }
  // How many of the account's statements wait for the lock; -1 when that cannot be read.
  int Waiting() {
    if (mysql_query(mysql_,
                    "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE "
                    "STATE = 'Waiting for table metadata lock'") != 0) {
      return -1;
    }
    MYSQL_RES* result = mysql_store_result(mysql_);
    MYSQL_ROW row = result != nullptr ? mysql_fetch_row(result) : nullptr;
    const int waiting = row != nullptr && row[0] != nullptr ? std::atoi(row[0]) : -1;
    mysql_free_result(result);
    return waiting;
  }

 private:
  MYSQL* mysql_;
};

TEST_F(DbormTest, AStopEndsALookupThatWaitsForALock) {
  Sql("INSERT INTO mml_command (operation, object) VALUES ('LST', 'NE');"
      "GRANT LOCK TABLES ON zafel.* TO 'mmlgw'@'127.0.0.1';");
  client_->SetMaxIdleConns(2);
  // Twice, so that the kept connection runs the lookup as a prepared statement.
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(client_->GetMmlCommandAndMap("mml_command", "mml_http_map", "LST", "NE"));
  ASSERT_EQ(client_->IdleConnections(), 1u);
  std::optional<TableLock> lock(std::in_place, *server_);
  const long connectionsBefore = ServerConnections(*server_);
  std::stop_source source;
  std::chrono::steady_clock::time_point stopped;
  std::thread stopper([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (lock->Waiting() < 1 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(lock->Waiting(), 1) << "the lookup never waited for the lock";
    stopped = std::chrono::steady_clock::now();
    source.request_stop();
  });
  // On a thread of its own, so that a lookup the stop does not end fails the test instead of
  // hanging it; releasing the lock then lets it finish.
  auto outcome = std::make_shared<std::promise<std::string>>();
  std::future<std::string> ended = outcome->get_future();
  std::thread lookup([&source, outcome] {
    auto rows = client_->GetMmlCommandAndMap("mml_command", "mml_http_map", "LST", "NE", source.get_token());
    outcome->set_value(rows ? "no error" : rows.error());
  });
  const bool returned = ended.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  const auto returnedAt = std::chrono::steady_clock::now();
  stopper.join();
  if (!returned) lock.reset();
  lookup.join();
  ASSERT_TRUE(returned) << "the lookup still waits";
  EXPECT_EQ(ended.get(), "interrupted");
  EXPECT_LT(returnedAt - stopped, std::chrono::milliseconds(500));
  // The connection is not kept, and the lookup was not tried again on a new one (the reading is
  // a connection of its own).
  EXPECT_EQ(client_->IdleConnections(), 0u);
  EXPECT_EQ(ServerConnections(*server_) - connectionsBefore, 1);

  lock.reset();
  auto next = client_->GetMmlCommandAndMap("mml_command", "mml_http_map", "LST", "NE", source.get_token());
  EXPECT_FALSE(next) << "the stop still holds";
  auto after = client_->GetMmlCommandAndMap("mml_command", "mml_http_map", "LST", "NE");
  ASSERT_TRUE(after) << after.error();
  EXPECT_TRUE(after->has_value());
  EXPECT_EQ(client_->IdleConnections(), 1u);
  Sql("REVOKE LOCK TABLES ON zafel.* FROM 'mmlgw'@'127.0.0.1';");
  client_->SetMaxIdleConns(0);
}

TEST_F(DbormTest, AStopRequestedBeforeALookupFailsItAtOnce) {
  Sql("INSERT INTO mml_command (operation, object) VALUES ('LST', 'NE');");
  std::stop_source source;
  source.request_stop();
  const long before = ServerConnections(*server_);
  auto command = client_->GetMmlCommand("mml_command", "LST", "NE", source.get_token());
  ASSERT_FALSE(command);
  EXPECT_EQ(command.error(), "interrupted");
  auto map = client_->GetMmlHttpMap("mml_http_map", "LST", "NE", source.get_token());
  ASSERT_FALSE(map);
  EXPECT_EQ(map.error(), "interrupted");
  EXPECT_EQ(ServerConnections(*server_) - before, 1);  // the reading's own
}

}  // namespace
}  // namespace mmlgw::dborm
