// Database connections: opening one, and what is kept with it between operations.
#pragma once

#include <soci/session.h>

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "lib/dborm/data_source.h"
#include "lib/dborm/prepared.h"

namespace mmlgw::dborm {

// What Client::Open settled on; read-only once built.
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
  // `mayPrepare`: whether statements that run for every command may be prepared here once the
  // connection is used again (see prepares()).
  Connection(std::unique_ptr<soci::session> sql, bool mayPrepare)
      : sql_(std::move(sql)), mayPrepare_(mayPrepare) {}

  soci::session& sql() { return *sql_; }
  // The client library's own handle of the connection.
  MYSQL* native();
  // Whether the pool has handed this connection out before (it calls MarkReused then): it may
  // have died since without anyone noticing.
  bool reused() const { return reused_; }
  void MarkReused() { reused_ = true; }
  // A prepared statement costs a round trip of its own the first time, which only pays on a
  // connection that serves more operations: so a connection prepares only from its second
  // operation on. The statement echo shows SOCI's statements only, so the pool allows none
  // while it is on.
  bool prepares() const { return mayPrepare_ && reused_; }
  // The statement for `text`, prepared on this connection at its first use. The gateway runs
  // one statement prepared (its table names come from the configuration), so one is kept: a
  // different text replaces it. Throws what PreparedStatement::Prepare throws.
  PreparedStatement& Prepared(std::string_view text);
  // Closes the statement (after it failed), so that its next use prepares it again.
  void Forget() { prepared_.reset(); }
  // Whether this is the first refusal of a prepared statement here, for logging it once.
  bool FirstRefusal() { return !std::exchange(refusalSeen_, true); }

 private:
  std::unique_ptr<soci::session> sql_;
  const bool mayPrepare_;
  bool reused_ = false;
  bool refusalSeen_ = false;
  std::string preparedText_;
  // Declared after sql_, so destroyed before it: the statement is closed while its connection is
  // still open, which frees it on the server too.
  std::unique_ptr<PreparedStatement> prepared_;
};

// Ends a wait on `connection` when `stop` is requested while an operation runs on it: the
// requesting thread shuts the connection's socket down, so that a read or write blocked on the
// server returns at once with a lost connection. Made by the thread that uses the connection, for
// one operation; costs nothing when `stop` can never be requested.
//
// The guard works on a duplicate of the socket's descriptor, its own: the client library closes
// its descriptor when a read fails, and the number may then belong to another connection of
// another thread before the guard is done.
class StopGuard {
 public:
  StopGuard(Connection& connection, std::stop_token stop);
  ~StopGuard() { Finish(); }
  StopGuard(const StopGuard&) = delete;
  StopGuard& operator=(const StopGuard&) = delete;

  // Ends the guard: a stop requested from here on leaves the connection alone. Whether the stop
  // came while the guard was on, from the moment it was made until now; the connection may then
  // have been shut down under the operation, even one that went well, and must be closed rather
  // than kept.
  bool Finish();

 private:
  struct ShutDown {
    StopGuard* guard;
    void operator()() const noexcept;
  };

  std::mutex mu_;
  int socket_ = -1;
  bool finished_ = false;
  bool stopped_ = false;
  // Last: deregistered first, before the rest is gone.
  std::optional<std::stop_callback<ShutDown>> callback_;
};

// SOCI's connect text for `source`: space-separated name=value pairs, values quoted, with the
// connect, read and write limits that are set.
std::string SociConnectText(const DataSource& source);

// The statement run on every new connection, e.g.
// "SET NAMES 'utf8mb4' COLLATE 'utf8mb4_general_ci', time_zone = '+01:00', SESSION x = 'y'".
std::string SessionSetupStatement(const DataSource& source, long utcOffsetSeconds);

}  // namespace mmlgw::dborm
