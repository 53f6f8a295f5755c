// Carrying out one parsed MML command: map lookup, HTTP call or local handler, rendering.
#pragma once

#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>

#include "lib/mml/dictionary.h"
#include "lib/mml/local_handler.h"
#include "lib/mml/mml_command.h"
#include "lib/mml/mml_var.h"
#include "lib/net/http_client.h"
#include "lib/render/outcome.h"

namespace mmlgw::mmlp {

// What commands are carried out with: where their map rows are found, the client of the API
// (its limits with it), and how long the re-indented text of "json" output mode may grow (0 or
// less is no limit).
struct Engine {
  const Dictionary& dictionary;
  const HttpClient& http;
  int64_t maxJsonOutputBytes = int64_t{16} << 20;
};

// Returns the text to show. An error only when the command cannot be translated at all (map
// lookup failed, no map row, undecodable description); everything from the HTTP call onwards,
// failures included, comes back as text.
//
// With a `terminal`, what there is to show goes there instead (a local command's output as it
// comes, not once the command is over), and the text returned is what the MML log keeps of it.
// With an `outcome`, how the command ended is recorded there (an error counts as failed; a local
// command as ok, whatever it printed).
//
// `stop` reaches every wait: the map lookup, the API call, the local command. A command it ends
// gives the failure line of kInterrupted (a local command after what it had shown), not an
// error, and is recorded as interrupted.
std::expected<std::string, std::string> TransMml2HttpReq(
    MmlVar& mmlVar, MmlCommand& command, const Engine& engine, LocalOutput* terminal = nullptr, CommandOutcome* outcome = nullptr, std::stop_token stop = {});

}  // namespace mmlgw::mmlp
