// The MML engine as the gateway runs it: the database client, the dictionary over it and the
// client of the management system's API, made from the configuration in one place, so that the
// gateway and the test tools that run its commands are wired alike.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "lib/dborm/dborm.h"
#include "lib/mml/dictionary.h"
#include "lib/mml/translate.h"
#include "lib/net/http_client.h"
#include "mmlgw/config/config.h"

namespace mmlgw::engine {

// Owns its parts; everything handed one of them must be done with it before the engine goes.
class Engine {
 public:
  Engine(std::unique_ptr<dborm::Client> database, const config::ZafelConfig& zafel);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const dborm::Client& database() const { return *database_; }
  const mmlp::Dictionary& dictionary() const { return dictionary_; }
  // What commands are carried out with.
  const mmlp::Engine& commands() const { return commands_; }

 private:
  const std::unique_ptr<dborm::Client> database_;
  const mmlp::DbDictionary dictionary_;
  const mmlp::HttpClient http_;
  const mmlp::Engine commands_;
};

// Opens the database client (settings and kept connections of `database`) and the API client
// (limits of `zafel`). Fails with the database client's error; contacts no server. The database
// client echoes its statements when the system log is at trace level as it is built.
std::expected<std::unique_ptr<Engine>, std::string> BuildEngine(const config::YamlConfig& cfg);

}  // namespace mmlgw::engine
