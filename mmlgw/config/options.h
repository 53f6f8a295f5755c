// The command line: which configuration file, or a request for the version or the usage text.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace mmlgw::config {

inline constexpr std::string_view kDefaultConfigPath = "./etc/mmlgw.yaml";

struct Options {
  std::string configPath{kDefaultConfigPath};
  bool version = false;  // -v, -version
  bool help = false;     // -h, -help
};

// Parses the arguments after the program name. Options take one or two dashes; a text value
// follows as the next argument or after "="; parsing stops at the first non-option or at "--".
// The error names the bad option (the caller prints it with the usage text and exits 2).
std::expected<Options, std::string> ParseOptions(std::span<char* const> args);

// Heading naming the program, then every option in alphabetical order.
std::string UsageText(std::string_view program);

// "ZAFEL mmlgw version: <Version>\n<BuildTime>\n<ToolVersion>\n\n".
std::string VersionText();

}  // namespace mmlgw::config
