// What a Telnet connection does once admitted: reading the password without the client's
// option answers, the command loop of a logged-in user, and the texts both write.
#pragma once

#include <ctime>
#include <expected>
#include <string>
#include <string_view>

#include "mmlgw/telnet/conn_io.h"

namespace mmlgw::telnet {

// Telnet bytes (RFC 854, RFC 857).
inline constexpr unsigned char kIAC = 255;
inline constexpr unsigned char kWILL = 251;
inline constexpr unsigned char kWONT = 252;
inline constexpr unsigned char kDONT = 254;
inline constexpr unsigned char kECHO = 1;
inline constexpr std::string_view kWillEcho = "\xff\xfb\x01";
inline constexpr std::string_view kWontEcho = "\xff\xfc\x01";

// Reads the password up to a carriage return or line feed (left out; any byte after it stays
// in `reader`). IAC and the two bytes after it, the client's answer to the echo announcement,
// are dropped; every other byte is kept as it is. Fails when the reader fails.
std::expected<std::string, std::string> ReadPassword(Reader& reader);

// The command loop: reads lines byte by byte, echoing them, and answers the words exit, quit,
// time and hello; returns when the user leaves or the connection fails.
void HandleCommands(const std::string& userName, const std::string& tagNE, Reader& reader,
                    Writer& writer);

// `text` without white space (ASCII and Unicode, UTF-8 encoded) at either end.
std::string_view TrimSpace(std::string_view text);

// `when` in local time in the RFC 1123 form with the zone abbreviation:
// "Tue, 15 Dec 2026 19:30:24 UTC".
std::string FormatRfc1123(std::time_t when);

}  // namespace mmlgw::telnet
