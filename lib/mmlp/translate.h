// Carrying out one parsed MML command: map lookup, HTTP call or local handler, rendering.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "lib/mmlp/dictionary.h"
#include "lib/mmlp/mml_command.h"
#include "lib/mmlp/mml_var.h"

namespace mmlgw::mmlp {

// Time limits of every API call, in seconds; set once at start-up (defaults 10 and 300).
void SetHttpLimits(int64_t connectTimeoutSeconds, int64_t requestTimeoutSeconds);

// Returns the text to show. An error only when the command cannot be translated at all (map
// lookup failed, no map row, undecodable description); everything from the HTTP call onwards,
// failures included, comes back as text.
std::expected<std::string, std::string> TransMml2HttpReq(
    MmlVar& mmlVar, MmlCommand& command, const Dictionary& dictionary = DatabaseDictionary());

}  // namespace mmlgw::mmlp
