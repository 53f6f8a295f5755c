// Opening one database connection per operation.
#pragma once

#include <soci/session.h>

#include <expected>
#include <memory>
#include <string>

#include "lib/dborm/data_source.h"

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

// SOCI's connect text for `source`: space-separated name=value pairs, values quoted, with the
// connect, read and write limits that are set.
std::string SociConnectText(const DataSource& source);

// The statement run on every new connection, e.g.
// "SET NAMES 'utf8mb4' COLLATE 'utf8mb4_general_ci', time_zone = '+01:00', SESSION x = 'y'".
std::string SessionSetupStatement(const DataSource& source, long utcOffsetSeconds);

}  // namespace mmlgw::dborm
