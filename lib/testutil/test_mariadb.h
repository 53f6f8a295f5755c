// A private MariaDB server for tests: a fresh data directory in a temporary folder, a free
// loopback port, the gateway's tables (db/schema.sql) and the gateway's account. The test process
// is the server's parent and waits on it when stopping it. Works as root.
//
//   auto db = testutil::TestMariaDb::Start();   // ~2 s
//   ASSERT_TRUE(db) << db.error();
//   (*db)->Execute("INSERT INTO mml_command (operation, object) VALUES ('LST', 'NE')");
//   auto client = dborm::Client::Open("mysql", (*db)->user(), (*db)->password(), (*db)->host(),
//                                     (*db)->port(), (*db)->database(),
//                                     testutil::TestMariaDb::kConnParam);
#pragma once

#include <sys/types.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace mmlgw::testutil {

class TestMariaDb {
 public:
  // The options of the default configuration.
  static constexpr std::string_view kConnParam =
      "charset=utf8mb4&collation=utf8mb4_general_ci&parseTime=True&interpolateParams=True";

  // Creates the data directory, starts the server and loads the schema file (the repository's
  // db/schema.sql when `schemaFile` is empty).
  static std::expected<std::unique_ptr<TestMariaDb>, std::string> Start(
      const std::string& schemaFile = "");

  // Stops the server and removes the data directory.
  ~TestMariaDb();
  TestMariaDb(const TestMariaDb&) = delete;
  TestMariaDb& operator=(const TestMariaDb&) = delete;

  // The gateway's side: connect with these over TCP.
  std::string host() const { return "127.0.0.1"; }
  std::string port() const { return std::to_string(port_); }
  // The account's password holds quotes, a backslash and the separators of the data source
  // text, so every layer that carries it is exercised.
  std::string user() const { return "mmlgw"; }
  std::string password() const { return R"(gw p@ss:w/rd'"\x)"; }
  std::string database() const { return "zafel"; }
  bool running() const { return pid_ > 0; }

  // Runs SQL as the server's administrator in the gateway's database through the mariadb
  // command-line client. Returns its output: one line per row, columns separated by tabs,
  // without column names.
  std::expected<std::string, std::string> Execute(std::string_view sql) const;

  // Empties the four tables.
  std::expected<void, std::string> Reset() const;

  // Stops the server (SIGTERM, then waits for it); Restart starts it again on the same port with
  // the same data.
  std::expected<void, std::string> Stop();
  std::expected<void, std::string> Restart();

 private:
  explicit TestMariaDb(std::string dir) : dir_(std::move(dir)) {}
  std::expected<void, std::string> Launch();
  std::expected<void, std::string> WaitReady();
  std::string socket() const { return dir_ + "/s.sock"; }

  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// The text as an SQL string literal, for building test SQL.
std::string SqlQuote(std::string_view text);

}  // namespace mmlgw::testutil
