// The MML command grammar: a line of commands into parsed records.
#pragma once

#include <expected>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lib/mml/dictionary.h"
#include "lib/mml/mml_command.h"

namespace mmlgw::mmlp {

inline constexpr std::string_view kInvalidFormat = "invalid mml command format";

// Appends one record per command of `line` to `commands`, each passed through ParseMMLAlias.
// Every failure is the one error kInvalidFormat, but for a dictionary lookup that `stop` ended:
// that fails with kInterrupted (outcome.h), and the commands after it are not looked up.
// Records of earlier commands stay appended.
std::expected<void, std::string> ParseMMLCommand(
    std::string_view line, std::vector<MmlCommand>& commands,
    const Dictionary& dictionary, std::stop_token stop = {});

// Splits at `separator` where it stands outside quotes and brackets (see nesting.h); never
// empty.
std::vector<std::string> splitBy(std::string_view text, char32_t separator);
std::vector<std::string> splitByColon(std::string_view text);
std::vector<std::string> splitByComma(std::string_view text);

// Fills AaList, AaMap, NaMap, AaUri and AaLoc of `command` from its dictionary row; fails with
// the lookup's error (kInterrupted when `stop` ended it) or "Not found mml map".
std::expected<void, std::string> ParseMMLAlias(MmlCommand& command, const Dictionary& dictionary,
                                               std::stop_token stop = {});

}  // namespace mmlgw::mmlp
