/*
 * Reads a wait from the environment strictly: "250" gives 250 ms, while an unset or empty
 * variable, "0", "-5", "250ms" or an overflowing number gives the fallback.
 */
#include "lib/global/test_override.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace mmlgw::global {

std::chrono::milliseconds TestDuration(const char* variable, std::chrono::milliseconds fallback) {
  const char* text = std::getenv(variable);
  if (text == nullptr) return fallback;
  long long ms = 0;
  const char* end = text + std::strlen(text);
  const auto [stop, error] = std::from_chars(text, end, ms);
  if (error != std::errc() || stop != end || ms <= 0) return fallback;
  return std::chrono::milliseconds(ms);
}

}  // namespace mmlgw::global
