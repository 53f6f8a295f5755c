#include "mmlgw/telnet/session.h"

#include <fmt/format.h>

#include <ctime>
#include <optional>

#include "lib/term/cell_width.h"
#include "lib/text/time_text.h"
#include "lib/text/trim.h"
#include "lib/text/utf8.h"

namespace mmlgw::telnet {
namespace {

constexpr unsigned char kBS = 8;
constexpr unsigned char kDEL = 127;

// Terminals send either for the Backspace key, depending on their settings.
bool IsErase(unsigned char c) { return c == kBS || c == kDEL; }

// Removes the last character of `line`: a whole UTF-8 sequence, or one byte that is not part of
// one. Returns the terminal cells it took, for the echo to back over; 0 on an empty line.
int EraseLastCharacter(std::string& line) {
  if (line.empty()) return 0;
  size_t start = line.size() - 1;
  while (start > 0 && line.size() - start < 4 &&
         (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) {
    --start;
  }
  const text::Utf8Char last = text::DecodeUtf8(std::string_view(line).substr(start));
  if (!last.valid() || last.size != line.size() - start) {
    line.pop_back();
    return 1;
  }
  line.resize(start);
  return term::CellWidth(last.ch);
}

// Reads a login line to its end, erasing as typed and writing nothing. A read error ends the line
// as it was when `keptOnReadError`, and fails it otherwise; going past the cap fails with
// `tooLong`.
std::expected<std::string, std::string> ReadLoginLine(Input& input, bool keptOnReadError,
                                                      const char* tooLong) {
  std::string line;
  for (;;) {
    auto byte = input.ReadByte();
    if (!byte) {
      if (keptOnReadError) return line;
      return std::unexpected(byte.error());
    }
    if (*byte == kLineEnd) return line;
    if (IsErase(*byte)) {
      EraseLastCharacter(line);
      continue;
    }
    if (line.size() == kMaxLoginLineBytes) return std::unexpected(tooLong);
    line.push_back(static_cast<char>(*byte));
  }
}

// Reads one command line, echoing what it keeps; nullopt when the connection fails.
std::optional<std::string> ReadCommandLine(Input& input, Writer& writer) {
  std::string line;
  for (;;) {
    auto byte = input.ReadByte();
    if (!byte) return std::nullopt;
    const unsigned char c = *byte;
    if (c == kLineEnd) return line;
    if (IsErase(c)) {
      const size_t cells = static_cast<size_t>(EraseLastCharacter(line));
      writer.Write(std::string(cells, '\b') + std::string(cells, ' ') + std::string(cells, '\b'));
      continue;
    }
    if (line.size() >= kMaxCommandLineBytes) {
      writer.Write("\a");
      continue;
    }
    // A data byte 255 goes back doubled, or the client would read it as the start of a command.
    const char ch = static_cast<char>(c);
    writer.Write(c == kIAC ? std::string_view("\xff\xff") : std::string_view(&ch, 1));
    line.push_back(ch);
  }
}

}  // namespace

std::expected<unsigned char, std::string> Input::ReadByte() {
  for (;;) {
    auto byte = reader_.ReadByte();
    if (!byte) return byte;
    if (*byte == kIAC) {
      auto command = reader_.ReadByte();
      if (!command) return command;
      if (*command != kIAC) {
        if (auto skipped = SkipCommand(*command); !skipped) return std::unexpected(skipped.error());
        continue;  // a command between a CR and its LF leaves the pair whole
      }
    }
    const unsigned char c = *byte;
    const bool secondOfPair = afterCarriageReturn_ && (c == '\n' || c == '\0');
    afterCarriageReturn_ = c == '\r';
    if (secondOfPair) continue;
    return c == '\r' ? kLineEnd : c;
  }
}

std::expected<void, std::string> Input::SkipCommand(unsigned char command) {
  for (;;) {
    if (command == kWILL || command == kWONT || command == kDO || command == kDONT) {
      auto option = reader_.ReadByte();
      if (!option) return std::unexpected(option.error());
      return {};
    }
    if (command != kSB) return {};
    // A subnegotiation runs to IAC SE, IAC IAC being one of its bytes. Any other command after an
    // IAC ends a malformed one and is taken as that command, so that a client's mistake cannot
    // swallow everything it types after it.
    for (;;) {
      auto byte = reader_.ReadByte();
      if (!byte) return std::unexpected(byte.error());
      if (*byte != kIAC) continue;
      auto next = reader_.ReadByte();
      if (!next) return std::unexpected(next.error());
      if (*next == kSE) return {};
      if (*next == kIAC) continue;
      command = *next;
      break;
    }
  }
}

std::expected<std::string, std::string> ReadUserName(Input& input) {
  return ReadLoginLine(input, true, "user name too long");
}

std::expected<std::string, std::string> ReadPassword(Input& input) {
  return ReadLoginLine(input, false, "password too long");
}

bool HandleCommands(const std::string& userName, const std::string& tagNE, Input& input,
                    Writer& writer) {
  const std::string prompt = "\33[2K\r" + fmt::format("[{}@{}]> ", userName, tagNE);
  writer.Write(prompt);
  for (;;) {
    const std::optional<std::string> line = ReadCommandLine(input, writer);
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
    writer.Write(prompt);
  }
}

}  // namespace mmlgw::telnet
