/*
 * Reads the command line from left to right into an Options record and builds the usage and
 * version texts. The kOptions table drives both parsing and usage: ParseOptions looks each name up
 * in it to learn whether a value is needed, and UsageText prints it row by row. Errors come back
 * as text, and parsing ends at the first one.
 */
#include "mmlgw/config/options.h"

#include <optional>

#include <fmt/format.h>

#include "lib/global/version.h"

namespace mmlgw::config {
namespace {

// A kText option must have a value, from "=" or the next argument. A kBool option takes one only
// through "=", so in "-v false" the word false is a non-option and ends the parsing.
enum class Kind { kText, kBool };

struct Declared {
  std::string_view name;
  Kind kind;
  std::string_view usage;
};

// UsageText prints the rows in this order without sorting, so a new row must go in its
// alphabetical place. ParseOptions must learn about it too: it stores every text value in
// configPath, and every flag not starting with 'v' in help.
constexpr Declared kOptions[] = {
    {"c", Kind::kText, "config file"},   {"h", Kind::kBool, "print help"},
    {"help", Kind::kBool, "print help"}, {"v", Kind::kBool, "print version"},
    {"version", Kind::kBool, "print version"},
};

// The pointer refers to the static table and stays valid; nullptr means the name is not declared.
const Declared* Find(std::string_view name) {
  for (const auto& option : kOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// Only these spellings count. "yes" or the empty value of "-v=" is an error, not false.
std::expected<bool, std::string> ParseBoolValue(std::string_view name, std::string_view value) {
  if (value == "1" || value == "t" || value == "T" || value == "true" || value == "TRUE" ||
      value == "True") {
    return true;
  }
  if (value == "0" || value == "f" || value == "F" || value == "false" || value == "FALSE" ||
      value == "False") {
    return false;
  }
  return std::unexpected(fmt::format("invalid boolean value \"{}\" for -{}", value, name));
}

}  // namespace

std::expected<Options, std::string> ParseOptions(std::span<char* const> args) {
  Options options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // The size check comes first because arg[0] and arg[1] are read next. A lone "-" counts as a
    // non-option.
    if (arg.size() < 2 || arg[0] != '-') break;  // first non-option ends the options
    if (arg == "--") break;
    arg.remove_prefix(arg[1] == '-' ? 2 : 1);
    // Rejects "---c" and "-=x". From here on the name has at least one character, which the
    // name[0] test at the end of the loop needs.
    if (arg.empty() || arg[0] == '-' || arg[0] == '=') {
      return std::unexpected(fmt::format("bad flag syntax: {}", args[i]));
    }
    std::string_view name = arg;
    // Stays unset for "-c" but holds an empty text for "-c=", so only the former takes the next
    // argument.
    std::optional<std::string_view> value;
    // Splits at the first "=" only: "c=d=e.yaml" gives the name c and the value "d=e.yaml".
    if (const size_t eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    const Declared* declared = Find(name);
    if (declared == nullptr) {
      return std::unexpected(fmt::format("flag provided but not defined: -{}", name));
    }
    if (declared->kind == Kind::kText) {
      if (!value) {
        if (i + 1 >= args.size()) {
          return std::unexpected(fmt::format("flag needs an argument: -{}", name));
        }
        // Moves i on as well, so that the value is not parsed as an option in the next round.
        value = args[++i];
      }
      options.configPath = std::string(*value);
      continue;
    }
    // A bare flag means true. When an option is repeated, the last one wins.
    bool on = true;
    if (value) {
      auto parsed = ParseBoolValue(name, *value);
      if (!parsed) return std::unexpected(parsed.error());
      on = *parsed;
    }
    (name[0] == 'v' ? options.version : options.help) = on;
  }
  return options;
}

std::string UsageText(std::string_view program) {
  std::string text = fmt::format("Usage of {}:\n", program);
  for (const auto& option : kOptions) {
    if (option.kind == Kind::kText) {
      text += fmt::format("  -{} string\n    \t{} (default \"{}\")\n", option.name, option.usage,
                          kDefaultConfigPath);
    } else {
      text += fmt::format("  -{}\t{}\n", option.name, option.usage);
    }
  }
  return text;
}

std::string VersionText() {
  return fmt::format("ZAFEL mmlgw version: {}\n{}\n{}\n\n", global::Version, global::BuildTime,
                     global::ToolVersion);
}

}  // namespace mmlgw::config
