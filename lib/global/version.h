// Texts that identify the build; fixed when the program is compiled.
#pragma once

#include <string_view>

namespace mmlgw::global {

// Release version, for example "2.2410.2".
extern const std::string_view Version;
// Date and time of the build.
extern const std::string_view BuildTime;
// Compiler and build tool that produced the binary.
extern const std::string_view ToolVersion;

}  // namespace mmlgw::global
