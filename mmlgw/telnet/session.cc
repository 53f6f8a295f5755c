#include "mmlgw/telnet/session.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <optional>

namespace mmlgw::telnet {
namespace {

constexpr unsigned char kDEL = 127;

// Code points with the Unicode White_Space property.
bool IsSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The code point and its length in bytes of a well-formed UTF-8 sequence at the start of `s`.
std::optional<std::pair<char32_t, size_t>> DecodeFirst(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return std::nullopt;
  if (b(0) < 0x80) return std::pair<char32_t, size_t>{b(0), 1};
  size_t len = (b(0) & 0xE0) == 0xC0   ? 2
               : (b(0) & 0xF0) == 0xE0 ? 3
               : (b(0) & 0xF8) == 0xF0 ? 4
                                       : 0;
  if (len == 0 || s.size() < len) return std::nullopt;
  char32_t c = b(0) & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (b(i) & 0x3F);
  }
  return std::pair<char32_t, size_t>{c, len};
}

// Length of the white space character at the end of `s`, or 0.
size_t SpaceAtEnd(std::string_view s) {
  for (size_t len = 1; len <= 4 && len <= s.size(); ++len) {
    const auto decoded = DecodeFirst(s.substr(s.size() - len));
    if (decoded && decoded->second == len) return IsSpace(decoded->first) ? len : 0;
  }
  return 0;
}

size_t SpaceAtStart(std::string_view s) {
  const auto decoded = DecodeFirst(s);
  return decoded && IsSpace(decoded->first) ? decoded->second : 0;
}

// Reads one command line, echoing what it keeps; nullopt when the connection fails.
std::optional<std::string> ReadCommandLine(Reader& reader, Writer& writer) {
  std::string line;
  for (;;) {
    auto byte = reader.ReadByte();
    if (!byte) return std::nullopt;
    const unsigned char c = *byte;
    if (c == '\r' || c == '\n') return line;
    // Drops the client's IAC DONT ECHO answer to the password's end, one byte at a time.
    if (c == kIAC || c == kDONT || c == kECHO) continue;
    if (c == kDEL) {
      if (!line.empty()) {
        line.pop_back();
        writer.Write("\b \b");
      }
      continue;
    }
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

void HandleCommands(const std::string& userName, const std::string& tagNE, Reader& reader,
                    Writer& writer) {
  const std::string prompt = fmt::format("[{}@{}]> ", userName, tagNE);
  for (;;) {
    const std::optional<std::string> line = ReadCommandLine(reader, writer);
    if (!line) return;
    const std::string_view word = TrimSpace(*line);
    if (word == "exit" || word == "quit") {
      writer.Write("\r\n\r\nGoodbye!\r\n");
      return;
    }
    if (word == "time") {
      writer.Write(fmt::format("\r\nCurrent time: {}\r\n", FormatRfc1123(std::time(nullptr))));
    } else if (word == "hello") {
      writer.Write("\r\nHello, world!\r\n");
    } else if (!word.empty()) {
      writer.Write("\r\nUnknown command\r\n");
    }
    writer.Write("\33[2K\r");
    writer.Write(prompt);
  }
}

std::string_view TrimSpace(std::string_view text) {
  while (size_t n = SpaceAtStart(text)) text.remove_prefix(n);
  while (size_t n = SpaceAtEnd(text)) text.remove_suffix(n);
  return text;
}

std::string FormatRfc1123(std::time_t when) {
  // Fixed English names: the process locale must not change what the client sees.
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  localtime_r(&when, &tm);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} {}", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     tm.tm_zone ? tm.tm_zone : "");
}

}  // namespace mmlgw::telnet
