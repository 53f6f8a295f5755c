// The request URI of an MML command that is carried out over HTTP.
#pragma once

#include <expected>
#include <string>

#include "lib/dborm/records.h"
#include "lib/mml/mml_command.h"

namespace mmlgw::mmlp {

// Builds `base` + URI + ExtUri (with the command's AaUri values joined by "/" at its "%s" or
// "%v" placeholder, only when both are non-empty; a pattern without one is appended as it
// stands) + Params + the query text (the AaLoc entries joined with "+and+", spaces as "+", after
// "+where+" when ParamTag is exactly "SQL"). Without Params no query part is added.
//
// The base and the row's own texts are used exactly as stored. Every typed value (each AaUri
// value, and the part after the first "=" of each AaLoc entry) is percent-encoded except for the
// unreserved characters and the single quote, so an operator's value can neither leave its path
// segment nor add query fields; a value that is exactly "." or ".." is encoded as well, and a
// space in the query part becomes "+".
std::string parseRequestUri(const std::string& base, const dborm::MmlHttpMap& mmlMap,
                            const MmlCommand& command);

// Refuses a command whose query values would carry a backslash into SQL text: when the row's
// ParamTag is "SQL" (in any letter case) and it has Params, each AaLoc value becomes part of an
// SQL condition, and on a server that treats a backslash as an escape character one before the
// closing quote would turn the next value into SQL. The error names the typed parameter.
std::expected<void, std::string> checkSqlValues(const dborm::MmlHttpMap& mmlMap,
                                                const MmlCommand& command);

// Percent-encodes `value` as described above; `inQuery` selects "+" for a space.
std::string encodeUriValue(const std::string& value, bool inQuery);

}  // namespace mmlgw::mmlp
