// The failure text of a step that a stop request ended: a dictionary lookup, an API call or a
// local command that the operator stopped (Ctrl-C) while it ran or before it began. Operators
// see it in the usual failure line; callers compare an error with it to tell a stop from a
// failure. Here, below every step, so that each may fail with it without knowing the others.
#pragma once

#include <string_view>

namespace text {

inline constexpr std::string_view kInterrupted = "interrupted";

}  // namespace text
