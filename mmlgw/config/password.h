// Checking a password given at login against the one in the configuration file.
//
// A configured value of the form "{CRYPT}" followed by a crypt(3) string (as `mkpasswd` makes
// them, for example "{CRYPT}$y$..." or "{CRYPT}$6$...") is a hash: the given password matches
// when crypt(3) with that string as setting yields the same string. Any other configured value
// is the password itself and must equal the given one byte for byte.
#pragma once

#include <string_view>

namespace mmlgw::config {

inline constexpr std::string_view kCryptPrefix = "{CRYPT}";

// Whether `given` matches `configured`. Plain values are compared in time that does not depend
// on where they differ; a hash that crypt(3) cannot use matches nothing.
bool CheckConfiguredPassword(std::string_view configured, std::string_view given);

}  // namespace mmlgw::config
