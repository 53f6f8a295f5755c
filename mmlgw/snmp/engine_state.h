// This engine's boots counter, carried across starts in a small state file. A manager's
// authenticated request is accepted only while its boots equal this engine's and its time is close
// to this engine's time; with boots growing at every start and time counted from the start, a
// request captured before a restart can never be made to fit again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mmlgw::snmpservice {

// Boots stop growing here: an engine at this value accepts no authenticated message at all.
inline constexpr uint32_t kMaxEngineBoots = 0x7fffffff;

struct EngineBoots {
  uint32_t boots = 1;
  // Empty when the state file (if any) was read and written; else the one line to log.
  std::string warning;
};

// The boots of this start: one more than those stored at `path` (1 for a missing file), stored
// back through a temporary file, fsync and rename, mode 0600. An empty path keeps nothing: 1.
// A file that cannot be read or written yields a warning and the boots go on from the highest
// value known, the stored one when it could be read.
EngineBoots NextEngineBoots(const std::string& path);

// The stored form: a decimal number of at most kMaxEngineBoots, white space after it allowed.
std::optional<uint32_t> ParseEngineBoots(std::string_view text);

}  // namespace mmlgw::snmpservice
