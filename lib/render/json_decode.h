// Reading the JSON descriptions stored in the dictionary tables into records. A field is
// filled by the member of its exact name or, when there is none, by the first member whose
// name matches it without regard to letter case (as param_json does); the other members
// matching it and unknown members are skipped unread, and null leaves a field as it was. A
// member of the wrong JSON kind makes the whole description unreadable, with an error naming
// the member.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace mmlgw::mmlp::jsondecode {

using Json = nlohmann::ordered_json;  // document order, so a later duplicate member wins
using Result = std::expected<void, std::string>;

// Parses a description text; invalid UTF-8 bytes in it read as U+FFFD, and the empty text
// reads as "{}". The result is an object or null.
std::expected<Json, std::string> ParseDescription(std::string_view text, std::string_view record);

// Whether the member name `key` names the field `field`: equal after folding letter case.
// The Kelvin sign and the long s fold to "k" and "s" as Unicode has it.
bool NameMatches(std::string_view key, std::string_view field);

// Whether the member `key` of `object` is the one that fills the field `field`.
bool FillsField(const Json& object, std::string_view key, std::string_view field);

// Each reads `value` into `out` or names `path` (such as "MmlOutput.cols.length") in the error.
Result ReadText(const Json& value, std::string_view path, std::string& out);
Result ReadInt64(const Json& value, std::string_view path, int64_t& out);
Result ReadBool(const Json& value, std::string_view path, bool& out);
Result ReadTextList(const Json& value, std::string_view path, std::vector<std::string>& out);

// Error for a value of the wrong kind: "json: cannot unmarshal <kind> into <path> of type <t>".
std::unexpected<std::string> KindError(const Json& value, std::string_view path,
                                       std::string_view type);

// A copy as nlohmann::json with every number held as a double, as decoded values are.
nlohmann::json ToPlainJson(const Json& value);

}  // namespace mmlgw::mmlp::jsondecode
