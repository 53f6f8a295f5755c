// Opening one database connection per operation.
#pragma once

#include <soci/session.h>

#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/dborm/data_source.h"
#include "lib/dborm/prepared.h"

namespace mmlgw::dborm {

// What InitDbClient settled on; read-only once built.
struct ClientSettings {
  std::string kind;            // "mysql"
  std::string dataSourceText;  // holds the password: never shown
  DataSource source;
  bool echo = false;  // print every statement on standard output
};

// Sets up the client library once; its lazy set-up inside the first connection is not safe when
// two threads connect first at the same time.
void PrepareClientLibrary();

// Opens a new connection and prepares its session: character set and collation, the local time
// zone, and the session variables of the options. The connection closes when the session is
// destroyed. Throws soci::soci_error like every SOCI call.
std::unique_ptr<soci::session> OpenConnection(const ClientSettings& settings);

// An open connection and the statements prepared on it. Used by one thread at a time, like the
// session it holds; the statements close before the connection does.
class Connection {
 public:
  // `prepares`: whether statements that run for every command are prepared here (see prepares()).
  Connection(std::unique_ptr<soci::session> sql, bool prepares)
      : sql_(std::move(sql)), prepares_(prepares) {}

  soci::session& sql() { return *sql_; }
  // A prepared statement costs a round trip of its own the first time, which only pays on a
  // connection that is kept for later operations; and the statement echo shows SOCI's statements
  // only, so no statement is prepared while it is on.
  bool prepares() const { return prepares_; }
  // The statement for `text`, prepared on this connection at its first use. Throws what
  // PreparedStatement::Prepare throws.
  PreparedStatement& Prepared(std::string_view text);
  // Closes the statement for `text` (after it failed), so that its next use prepares it again.
  void Forget(std::string_view text);

 private:
  // The gateway prepares one or two texts (they differ only by the configured table names);
  // the bound keeps a caller with changing texts from piling up statements on the server.
  static constexpr size_t kMaxPrepared = 8;

  std::unique_ptr<soci::session> sql_;
  const bool prepares_;
  std::vector<std::pair<std::string, std::unique_ptr<PreparedStatement>>> prepared_;
};

// SOCI's connect text for `source`: space-separated name=value pairs, values quoted, with the
// connect, read and write limits that are set.
std::string SociConnectText(const DataSource& source);

// The statement run on every new connection, e.g.
// "SET NAMES 'utf8mb4' COLLATE 'utf8mb4_general_ci', time_zone = '+01:00', SESSION x = 'y'".
std::string SessionSetupStatement(const DataSource& source, long utcOffsetSeconds);

}  // namespace mmlgw::dborm
