// What a Telnet connection does once admitted: reading the password without the client's
// option answers, the command loop of a logged-in user, and the texts both write.
#pragma once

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

// Longest user name and password line, line end left out. A client that has not logged in is
// anyone at all: without a cap one endless line grows the connection's memory without bound.
inline constexpr size_t kMaxLoginLineBytes = 256;
// Longest command line a logged-in user can type; what comes beyond it rings the bell (BEL) and is
// dropped, up to the line end.
inline constexpr size_t kMaxCommandLineBytes = 64 * 1024;

// Reads the user name line up to and including its line feed. A read error ends the line
// early, as it was before the error (the password read that follows fails the same way). Fails,
// without reading further, once the line, a carriage return before its line feed left out, is
// longer than kMaxLoginLineBytes.
std::expected<std::string, std::string> ReadUserName(Reader& reader);

// Reads the password up to a carriage return or line feed (left out; any byte after it stays
// in `reader`). IAC and the two bytes after it, the client's answer to the echo announcement,
// are dropped; every other byte is kept as it is. Fails when the reader fails, or once more
// than kMaxLoginLineBytes bytes have been kept.
std::expected<std::string, std::string> ReadPassword(Reader& reader);

// The command loop: reads lines byte by byte, echoing them, and answers the words exit, quit,
// time and hello; returns when the user leaves (true) or the connection fails (false). A byte
// that would make the line longer than kMaxCommandLineBytes rings the bell instead and is dropped.
bool HandleCommands(const std::string& userName, const std::string& tagNE, Reader& reader,
                    Writer& writer);

}  // namespace mmlgw::telnet
