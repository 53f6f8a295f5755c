#pragma once

#include <string>
#include <string_view>

namespace term {

// Upper-cases UTF-8 text one code point at a time (simple case mapping: "ß" stays, as it has no
// single upper-case letter). Bytes that are not valid UTF-8 are copied unchanged. Without a
// UTF-8 locale on the host only ASCII letters change.
std::string UpperCase(std::string_view text);

}  // namespace term
