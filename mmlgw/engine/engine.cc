/*
 * Opens the database client from the configuration, then builds an Engine that owns it and puts
 * the dictionary over it.
 */
#include "mmlgw/engine/engine.h"

#include <utility>

namespace mmlgw::engine {

// Members are initialised in the header's order, not this list's: database_ must stay declared
// before dictionary_, which dereferences it, and commands_ after both dictionary_ and http_.
Engine::Engine(std::unique_ptr<dborm::Client> database, const config::ZafelConfig& zafel)
    : database_(std::move(database)),
      dictionary_(*database_),
      http_({.connectTimeoutSeconds = zafel.connectTimeout,
             .requestTimeoutSeconds = zafel.requestTimeout,
             .maxAnswerBytes = zafel.maxAnswerBytes}),
      commands_{.dictionary = dictionary_,
                .http = http_,
                .maxJsonOutputBytes = zafel.maxJsonOutputBytes} {}

std::expected<std::unique_ptr<Engine>, std::string> BuildEngine(const config::YamlConfig& cfg) {
  const config::DbConfig& db = cfg.database;
  auto opened = dborm::Client::Open(db.type, db.user, db.password, db.host, db.port, db.name,
                                    db.connParam);
  if (!opened) return std::unexpected(std::move(opened.error()));
  (*opened)->SetMaxIdleConns(db.maxIdleConns);
  return std::make_unique<Engine>(std::move(*opened), cfg.zafel);
}

}  // namespace mmlgw::engine
