// The failure line: what the operator sees when a command could not be carried out or its answer
// could not be rendered. Shared by the translator, the answer dispatcher and the table renderer.
#pragma once

#include <string>
#include <string_view>

namespace mmlgw::mmlp {

// "RetCode = -1 operation failed: <text>\n\n"; `text` is taken as it is, never as a format.
std::string ParseErrorOutput(std::string_view text);

}  // namespace mmlgw::mmlp
