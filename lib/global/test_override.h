// Waits that the end-to-end tests may shorten through the environment, so that a test of a
// 60 or 120 second limit does not have to sit through it. Not a setting for operators: the names
// start with MMLGW_TEST_ and no documentation offers them.
#pragma once

#include <chrono>

namespace mmlgw::global {

// The whole number of milliseconds in environment variable `variable` when it is set to a
// positive number, otherwise `fallback`. Safe to call from any thread.
std::chrono::milliseconds TestDuration(const char* variable, std::chrono::milliseconds fallback);

}  // namespace mmlgw::global
