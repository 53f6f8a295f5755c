// The database client and the gateway's queries.
//
// Every operation takes a connection of its own (see SetMaxIdleConns), so any thread may call any
// of them at any time. Values are always bound as statement parameters.
//
// A lookup given a `stop` ends as soon as the stop is requested, from whichever thread asks: the
// connection it waits on is shut down under it and closed, never kept, and the lookup fails with
// kInterrupted without being tried again. A stop requested before the lookup begins fails it at
// once. Only the wait for a new connection to be opened goes on to its end (its limit is the
// connect timeout); the lookup then fails without running.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dborm/records.h"

namespace mmlgw::dborm {

// The failure of an operation ended by its stop.
inline constexpr std::string_view kInterrupted = "interrupted";

class ConnectionPool;
struct ClientSettings;

// A client of one database: its settings and its pool of kept connections. Made once at start
// and handed to every part that reads or writes the database; any thread may call it.
class Client {
 public:
  // Opens the client. Fails for a kind other than "mysql" or settings that cannot be parsed;
  // does not contact the server (an unreachable server shows at the first query).
  static std::expected<std::unique_ptr<Client>, std::string> Open(
      const std::string& type, const std::string& user, const std::string& password,
      const std::string& host, const std::string& port, const std::string& name,
      const std::string& connParam);

  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // How many idle connections to keep open for later operations (pool.h); 0 or less, the
  // default, closes every connection when its operation is over. Applies to operations that
  // start later. Kept connections never outnumber the operations that ran at one time, so no cap
  // is needed.
  void SetMaxIdleConns(int64_t count);

  // How many connections the pool keeps idle right now.
  size_t IdleConnections() const;

  // First row of `table` with the given operation and object; nullopt when none matches.
  std::expected<std::optional<MmlCommand>, std::string> GetMmlCommand(
      const std::string& table, const std::string& operation, const std::string& object,
      std::stop_token stop = {}) const;
  // Every row of `table` that names an operation and an object, at most `limit` of them in the
  // order of their ids, for completion and help.
  std::expected<std::vector<MmlCommandEntry>, std::string> ListMmlCommands(
      const std::string& table, int64_t limit) const;
  std::expected<std::optional<MmlHttpMap>, std::string> GetMmlHttpMap(
      const std::string& table, const std::string& operation, const std::string& object,
      std::stop_token stop = {}) const;

  // Both dictionary rows of one command in one statement: what GetMmlCommand(commandTable, ...)
  // returns, and in `map` what GetMmlHttpMap(mapTable, ...) would return, its failure included
  // (a map table that is missing or unlike the expected one fails the map row, not the
  // command). nullopt when no command row matches; the map row is then not read.
  std::expected<std::optional<MmlCommandRows>, std::string> GetMmlCommandAndMap(
      const std::string& commandTable, const std::string& mapTable, const std::string& operation,
      const std::string& object, std::stop_token stop = {}) const;

  // Marks every session row of `accessToken` offline with the current logout time, then reads
  // one back (an empty record when none matches).
  std::expected<Session, std::string> LogoutUpdateSession(const std::string& accessToken) const;

  // Asks the server something cheap ("SELECT 1") on a connection of the pool; whether it
  // answered. Not counted among the operations: it is the health probe's, not an operator's.
  bool Ping() const;

  // Whether ZAFEL_PUB.sysUser holds `userName` with password = md5(`password`) computed by the
  // database. Any database error counts as no.
  bool XormExistUser(const std::string& userName, const std::string& password) const;

 private:
  explicit Client(std::shared_ptr<const ClientSettings> settings);
  std::shared_ptr<ConnectionPool> CurrentPool() const;

  const std::shared_ptr<const ClientSettings> settings_;
  mutable std::mutex mu_;
  std::shared_ptr<ConnectionPool> pool_;  // replaced whole by SetMaxIdleConns
};

}  // namespace mmlgw::dborm
