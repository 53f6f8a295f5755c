/*
 * Carries a Telnet dialogue over one Reader and Writer, byte by byte: login lines first, then the
 * command loop. Since all share the Reader, a byte left by one step is the next one's input: a
 * password ended by CR LF leaves the LF, which the command loop takes as an empty line and answers
 * with the first prompt. Echo and answers go out when the reader next needs input; the farewell
 * waits for the caller's Flush.
 */
#include "mmlgw/telnet/session.h"

#include <fmt/format.h>

#include <ctime>
#include <optional>

#include "lib/text/time_text.h"
#include "lib/text/trim.h"

namespace mmlgw::telnet {
namespace {

constexpr unsigned char kDEL = 127;

// Reads one command line, echoing what it keeps; nullopt when the connection fails.
std::optional<std::string> ReadCommandLine(Reader& reader, Writer& writer) {
  std::string line;
  for (;;) {
    auto byte = reader.ReadByte();
    if (!byte) return std::nullopt;
    const unsigned char c = *byte;
    // CR and LF each end a line, so CR LF gives the line and then an empty one.
    if (c == '\r' || c == '\n') return line;
    // Drops the client's IAC DONT ECHO answer to the password's end, one byte at a time.
    if (c == kIAC || c == kDONT || c == kECHO) continue;
    if (c == kDEL) {
      // On an empty line nothing is written, so DEL cannot eat into the prompt.
      if (!line.empty()) {
        line.pop_back();
        writer.Write("\b \b");
      }
      continue;
    }
    // Checked after DEL, so that a full line can still be shortened.
    if (line.size() >= kMaxCommandLineBytes) {
      writer.Write("\a");
      continue;
    }
    const char ch = static_cast<char>(c);
    writer.Write(std::string_view(&ch, 1));
    line.push_back(ch);
  }
}

}  // namespace

std::expected<std::string, std::string> ReadUserName(Reader& reader) {
  std::string line;
  for (;;) {
    auto byte = reader.ReadByte();
    if (!byte) return line;
    line.push_back(static_cast<char>(*byte));
    if (*byte == '\n') return line;
    // One byte over the cap is kept for a carriage return, which only a line feed can show.
    if (line.size() > kMaxLoginLineBytes + 1 ||
        (line.size() == kMaxLoginLineBytes + 1 && line.back() != '\r')) {
      return std::unexpected("user name too long");
    }
  }
}

std::expected<std::string, std::string> ReadPassword(Reader& reader) {
  std::string password;
  for (;;) {
    auto byte = reader.ReadByte();
    if (!byte) return std::unexpected(byte.error());
    if (*byte == '\r' || *byte == '\n') return password;
    // Comes before the cap check, so option answers do not count towards the password's length.
    if (*byte == kIAC) {
      for (int i = 0; i < 2; ++i) {
        if (auto skipped = reader.ReadByte(); !skipped) return std::unexpected(skipped.error());
      }
      continue;
    }
    if (password.size() == kMaxLoginLineBytes) return std::unexpected("password too long");
    password.push_back(static_cast<char>(*byte));
  }
}

bool HandleCommands(const std::string& userName, const std::string& tagNE, Reader& reader,
                    Writer& writer) {
  const std::string prompt = fmt::format("[{}@{}]> ", userName, tagNE);
  for (;;) {
    const std::optional<std::string> line = ReadCommandLine(reader, writer);
    if (!line) return false;
    const std::string_view word = text::TrimUnicodeSpace(*line);
    if (word == "exit" || word == "quit") {
      writer.Write("\r\n\r\nGoodbye!\r\n");
      return true;
    }
    if (word == "time") {
      writer.Write(
          fmt::format("\r\nCurrent time: {}\r\n", text::FormatRfc1123(std::time(nullptr))));
    } else if (word == "hello") {
      writer.Write("\r\nHello, world!\r\n");
    } else if (!word.empty()) {
      writer.Write("\r\nUnknown command\r\n");
    }
    // Clears the terminal line and returns to column one, so the prompt also overwrites echoed
    // spaces.
    writer.Write("\33[2K\r");
    writer.Write(prompt);
  }
}

}  // namespace mmlgw::telnet
