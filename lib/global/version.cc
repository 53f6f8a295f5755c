/*
 * Fills the version constants from macros that the build must define.
 */
#include "lib/global/version.h"

namespace mmlgw::global {

const std::string_view Version = MMLGW_VERSION;
const std::string_view BuildTime = MMLGW_BUILD_TIME;
const std::string_view ToolVersion = MMLGW_TOOL_VERSION;

}  // namespace mmlgw::global
