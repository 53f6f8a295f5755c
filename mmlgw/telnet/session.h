// What a Telnet connection does once admitted: the client's input with the protocol taken out,
// the user name and password lines, the command loop of a logged-in user, and the texts they
// write.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "mmlgw/telnet/conn_io.h"

namespace mmlgw::telnet {

// Telnet bytes (RFC 854, RFC 855, RFC 857, RFC 858).
inline constexpr unsigned char kIAC = 255;
inline constexpr unsigned char kDONT = 254;
inline constexpr unsigned char kDO = 253;
inline constexpr unsigned char kWONT = 252;
inline constexpr unsigned char kWILL = 251;
inline constexpr unsigned char kSB = 250;
inline constexpr unsigned char kSE = 240;
// IAC WONT ECHO: the echo handed back to a client whose login is refused.
inline constexpr std::string_view kWontEcho = "\xff\xfc\x01";

// IAC WILL SUPPRESS-GO-AHEAD, IAC WILL ECHO, sent before the password prompt and never taken back
// in a session: the server echoes from then on (nothing of the password, every byte kept in the
// command loop), and with go-ahead suppressed as well, inetutils telnet leaves its line mode for
// character mode, where keys reach the server as they are typed; without it that client would
// show nothing of a command until its Enter. The clients take the two in either order.
inline constexpr std::string_view kPasswordNegotiation = "\xff\xfb\x03\xff\xfb\x01";

// Longest user name and password line, line end left out. A client that has not logged in is
// anyone at all: without a cap one endless line grows the connection's memory without bound.
inline constexpr size_t kMaxLoginLineBytes = 256;
// Longest command line a logged-in user can type; what comes beyond it rings the bell (BEL) and is
// dropped, up to the line end.
inline constexpr size_t kMaxCommandLineBytes = 64 * 1024;

// The line end as Input hands it on, whatever form the client sent.
inline constexpr unsigned char kLineEnd = '\n';

// What the client types, as every phase of a connection reads it. Telnet commands are taken out:
// option requests and answers (IAC WILL/WONT/DO/DONT and an option byte), subnegotiations (IAC SB
// up to IAC SE) and the two-byte commands; IAC IAC is one data byte 255. Each line end, in any of
// the forms clients send (CR LF, CR NUL, a CR alone, an LF alone), comes out as one kLineEnd: a
// CR ends the line at once, and an LF or NUL right after it is dropped, however much later it
// arrives. One per connection, so that this holds across the user name, the password and the
// command loop.
class Input {
 public:
  explicit Input(Reader& reader) : reader_(reader) {}
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // The next byte typed, or kLineEnd; the reader's error when it fails.
  std::expected<unsigned char, std::string> ReadByte();

 private:
  // Reads past the rest of the command that `command`, just read after an IAC, starts.
  std::expected<void, std::string> SkipCommand(unsigned char command);

  Reader& reader_;
  bool afterCarriageReturn_ = false;
};

// Reads the user name line, without its line end. BS (8) and DEL (127) erase the last character,
// writing nothing. A read error ends the line early, as it was before the error (the password
// read that follows fails the same way). Fails, without reading further, once the line would hold
// more than kMaxLoginLineBytes bytes.
std::expected<std::string, std::string> ReadUserName(Input& input);

// Reads the password line, without its line end; what follows stays in `input`. BS and DEL erase
// the last character, writing nothing; every other byte is kept as it is. Fails when the reader
// fails, or once the password would hold more than kMaxLoginLineBytes bytes.
std::expected<std::string, std::string> ReadPassword(Input& input);

// The command loop: writes the prompt, then reads lines byte by byte, echoing them, and answers
// the words exit, quit, time and hello; returns when the user leaves (true) or the connection
// fails (false). BS and DEL erase the last character on the screen too. A byte that would make
// the line longer than kMaxCommandLineBytes rings the bell instead and is dropped.
bool HandleCommands(const std::string& userName, const std::string& tagNE, Input& input,
                    Writer& writer);

}  // namespace mmlgw::telnet
