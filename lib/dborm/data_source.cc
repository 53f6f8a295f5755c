#include "lib/dborm/data_source.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <limits>
#include <system_error>
#include <utility>

namespace mmlgw::dborm {
namespace {

constexpr std::string_view kDefaultHost = "127.0.0.1";
constexpr std::string_view kDefaultPort = "3306";

// Names that end up in SQL text (character set, collation, session variable) are kept to
// letters, digits and underscores, so no option can change what a statement does.
bool IsIdentifier(std::string_view text) {
  return !text.empty() &&
         std::ranges::all_of(text, [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes an option value the way URL query values are decoded: "%XX" escapes and "+" as space.
std::expected<std::string, std::string> QueryUnescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] != '%') {
      out += text[i];
    } else {
      int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
      int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
      if (high < 0 || low < 0) {
        return std::unexpected(fmt::format("invalid URL escape \"{}\"", text.substr(i, 3)));
      }
      out += static_cast<char>(high * 16 + low);
      i += 2;
    }
  }
  return out;
}

std::expected<void, std::string> CheckBool(std::string_view name, std::string_view value) {
  for (std::string_view word : {"1", "true", "TRUE", "True", "0", "false", "FALSE", "False"}) {
    if (value == word) return {};
  }
  return std::unexpected(fmt::format("invalid bool value for {}: {}", name, value));
}

std::expected<void, std::string> CheckCount(std::string_view name, std::string_view value) {
  unsigned long long count = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), count);
  if (value.empty() || ec != std::errc() || end != value.data() + value.size()) {
    return std::unexpected(fmt::format("invalid integer value for {}: {}", name, value));
  }
  return {};
}

// A duration in Go's notation ("10s", "500ms", "1m30s", "1.5h", a bare "0") as whole seconds,
// rounded up so that a limit below a second stays a limit: the client library counts seconds and
// takes 0 as none. Negative durations are refused (a limit that has always passed would fail
// every connection); limits beyond what the library can hold are cut to its largest.
std::expected<int, std::string> ParseDurationSeconds(std::string_view name,
                                                     std::string_view value) {
  auto invalid = [&] {
    return std::unexpected(fmt::format("invalid duration for {}: {}", name, value));
  };
  std::string_view rest = value;
  const bool negative = rest.starts_with('-');
  if (negative || rest.starts_with('+')) rest.remove_prefix(1);
  if (rest == "0") return 0;
  if (rest.empty()) return invalid();
  static constexpr std::pair<std::string_view, long double> kUnits[] = {
      {"ns", 1e-9L}, {"us", 1e-6L}, {"\u00b5s", 1e-6L}, {"\u03bcs", 1e-6L},
      {"ms", 1e-3L}, {"s", 1.0L},   {"m", 60.0L},        {"h", 3600.0L},
  };
  long double seconds = 0;
  while (!rest.empty()) {
    long double number = 0, scale = 1;
    bool digits = false, fraction = false;
    size_t i = 0;
    for (; i < rest.size(); ++i) {
      if (rest[i] >= '0' && rest[i] <= '9') {
        digits = true;
        if (fraction) {
          scale /= 10;
          number += (rest[i] - '0') * scale;
        } else {
          number = number * 10 + (rest[i] - '0');
        }
      } else if (rest[i] == '.' && !fraction) {
        fraction = true;
      } else {
        break;
      }
    }
    if (!digits) return invalid();
    rest.remove_prefix(i);
    size_t unitEnd = 0;
    while (unitEnd < rest.size() && rest[unitEnd] != '.' && (rest[unitEnd] < '0' || rest[unitEnd] > '9')) {
      ++unitEnd;
    }
    std::string_view unit = rest.substr(0, unitEnd);
    rest.remove_prefix(unitEnd);
    auto found = std::ranges::find(kUnits, unit, &std::pair<std::string_view, long double>::first);
    if (found == std::end(kUnits)) return invalid();
    seconds += number * found->second;
  }
  // Go's own limit: about 292 years in nanoseconds.
  if (seconds > 9.2e9L) return invalid();
  if (negative && seconds > 0) return invalid();
  return static_cast<int>(std::min<long double>(std::ceil(seconds),
                                                std::numeric_limits<int>::max()));
}

// A "loc" value: Go's time zone names. "Local" and "UTC" (and empty, which Go reads as UTC) need
// no lookup; any other name must be a zone of the system's time zone database, as it must for Go.
bool IsKnownTimeZone(std::string_view name) {
  if (name.empty() || name == "Local" || name == "UTC") return true;
  // The name becomes a path: nothing that could step outside the database directory.
  if (name.starts_with('/') || name.find("..") != std::string_view::npos) return false;
  if (!std::ranges::all_of(name, [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '-' || c == '+' || c == '/';
      })) {
    return false;
  }
  const char* dir = std::getenv("TZDIR");
  std::error_code ec;
  return std::filesystem::is_regular_file(
      std::filesystem::path(dir && *dir ? dir : "/usr/share/zoneinfo") / name, ec);
}

// Options that describe the client rather than the session, yet have nothing to act on here.
// They are checked for form, so that a mistyped value still stops the start, and otherwise
// ignored; handing them to the server as session variables would fail every connection.
enum class Form { kBool, kCount, kDuration, kText };
struct OptionWithoutEffect {
  std::string_view name;
  Form form;
};
constexpr OptionWithoutEffect kWithoutEffect[] = {
    // Date and time columns are always read as time texts.
    {"parseTime", Form::kBool},
    // Values are always bound as statement parameters by the client library.
    {"interpolateParams", Form::kBool},
    // The client library answers whichever password scheme the account asks for; SOCI offers no
    // way to narrow that, so these can neither allow nor forbid anything.
    {"allowNativePasswords", Form::kBool},
    {"allowOldPasswords", Form::kBool},
    {"allowCleartextPasswords", Form::kBool},
    // No file is ever sent with LOAD DATA LOCAL.
    {"allowAllFiles", Form::kBool},
    // There is no TLS to fall back from (see "tls").
    {"allowFallbackToPlaintext", Form::kBool},
    // The pool asks a connection that was idle for a while whether it is alive (pool.h).
    {"checkConnLiveness", Form::kBool},
    // No count of changed rows is ever read.
    {"clientFoundRows", Form::kBool},
    // Columns are read by position, never by name.
    {"columnsWithAlias", Form::kBool},
    // Every statement is the gateway's own and sent alone.
    {"multiStatements", Form::kBool},
    // A connection whose statement failed is never used again, read-only server or not.
    {"rejectReadOnly", Form::kBool},
    // The rows read are small, far below the client library's own packet limit.
    {"maxAllowedPacket", Form::kCount},
    // Compression would only trade processor time for bytes; SOCI cannot ask for it.
    {"compress", Form::kBool},
    // They only label the connection in the server's statistics; SOCI cannot send them.
    {"connectionAttributes", Form::kText},
    // No time value is ever sent.
    {"timeTruncate", Form::kDuration},
};

std::expected<void, std::string> CheckForm(const OptionWithoutEffect& option,
                                           std::string_view value) {
  switch (option.form) {
    case Form::kBool:
      return CheckBool(option.name, value);
    case Form::kCount:
      return CheckCount(option.name, value);
    case Form::kDuration:
      if (auto seconds = ParseDurationSeconds(option.name, value); !seconds) {
        return std::unexpected(seconds.error());
      }
      return {};
    case Form::kText:
      return {};
  }
  return {};
}

std::expected<void, std::string> ApplyOption(std::string_view name, const std::string& value,
                                             DataSource& source) {
  if (name == "charset") {
    // A list of fallbacks is allowed; the first is the one asked for.
    std::string first = value.substr(0, value.find(','));
    if (!IsIdentifier(first)) return std::unexpected("invalid charset: " + value);
    source.charset = first;
  } else if (name == "collation") {
    if (!IsIdentifier(value)) return std::unexpected("invalid collation: " + value);
    source.collation = value;
  } else if (name == "timeout" || name == "readTimeout" || name == "writeTimeout") {
    // Connect, read and write limits of the client library. The connect limit also covers the
    // wait for the server's greeting, so a host that accepts and then stays silent is given up.
    auto seconds = ParseDurationSeconds(name, value);
    if (!seconds) return std::unexpected(seconds.error());
    int& limit = name == "timeout"       ? source.connectTimeoutSeconds
                 : name == "readTimeout" ? source.readTimeoutSeconds
                                         : source.writeTimeoutSeconds;
    limit = *seconds;
  } else if (name == "loc") {
    // Only decides how a driver turns date and time columns into time points; here they stay
    // texts, and every connection works in the gateway's local zone (SessionSetupStatement).
    if (!IsKnownTimeZone(value)) return std::unexpected("unknown time zone " + value);
  } else if (name == "tls") {
    // SOCI's MySQL client can only switch TLS on by naming certificate files, and then never
    // checks the server's name, nor can it skip the chain check: neither "true" nor
    // "skip-verify" nor "preferred" would mean what it says, and there is no way to register a
    // named configuration. Refused rather than running without the protection asked for.
    std::string_view word = value;
    if (word != "false" && word != "False" && word != "FALSE" && word != "0") {
      return std::unexpected(fmt::format(
          "tls={} is not supported: connections to the database are never encrypted", value));
    }
  } else if (name == "serverPubKey") {
    // Names a key registered by the program; none can be registered here.
    if (!value.empty()) return std::unexpected("unknown server pub key name: " + value);
  } else if (auto known = std::ranges::find(kWithoutEffect, name, &OptionWithoutEffect::name);
             known != std::end(kWithoutEffect)) {
    return CheckForm(*known, value);
  } else {
    // Anything else is a server variable, set on every new connection ("autocommit",
    // "sql_mode", "wait_timeout", ...).
    if (!IsIdentifier(name)) return std::unexpected(fmt::format("invalid option name: {}", name));
    source.sessionVariables.emplace_back(name, value);
  }
  return {};
}

std::expected<void, std::string> ParseOptions(std::string_view text, DataSource& source) {
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;  // a bare word carries no setting
    std::string_view name = pair.substr(0, eq);
    auto value = QueryUnescape(pair.substr(eq + 1));
    if (!value) return std::unexpected("invalid DSN: " + value.error());
    if (auto ok = ApplyOption(name, *value, source); !ok) {
      return std::unexpected("invalid DSN: " + ok.error());
    }
  }
  return {};
}

// "host:port" with an optional [..] around an IPv6 host.
std::expected<void, std::string> ParseAddress(std::string_view addr, DataSource& source) {
  std::string_view host = addr;
  std::string_view port;
  if (size_t colon = addr.rfind(':'); colon != std::string_view::npos) {
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // The client library would take "localhost" as its Unix socket; the text asks for TCP.
  source.host = host.empty() || host == "localhost" ? kDefaultHost : host;
  source.port = port.empty() ? kDefaultPort : port;
  unsigned value = 0;
  auto [end, ec] =
      std::from_chars(source.port.data(), source.port.data() + source.port.size(), value);
  if (ec != std::errc() || end != source.port.data() + source.port.size() || value == 0 ||
      value > 65535) {
    return std::unexpected(fmt::format("invalid DSN: invalid port in address {}", addr));
  }
  return {};
}

}  // namespace

std::string FormatDataSource(std::string_view user, std::string_view password,
                             std::string_view host, std::string_view port, std::string_view name,
                             std::string_view options) {
  return fmt::format("{}:{}@tcp({}:{})/{}?{}", user, password, host, port, name, options);
}

std::string MaskedDataSource(std::string_view user, std::string_view host, std::string_view port,
                             std::string_view name, std::string_view options) {
  return FormatDataSource(user, kPasswordMask, host, port, name, options);
}

// [user[:password]@]tcp(addr)/dbname[?options]. The last "/" ends the address (a password may
// hold one), the last "@" before it ends the password, and the first ":" ends the user name.
std::expected<DataSource, std::string> ParseDataSource(std::string_view text) {
  size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) {
    return std::unexpected("invalid DSN: missing the slash separating the database name");
  }
  DataSource source;
  std::string_view head = text.substr(0, slash);
  std::string_view network = head;
  if (size_t at = head.rfind('@'); at != std::string_view::npos) {
    std::string_view login = head.substr(0, at);
    size_t colon = login.find(':');
    source.user = login.substr(0, colon);
    if (colon != std::string_view::npos) source.password = login.substr(colon + 1);
    network = head.substr(at + 1);
  }
  std::string_view addr;
  if (size_t paren = network.find('('); paren != std::string_view::npos) {
    if (network.back() != ')') {
      return std::unexpected(
          network.find(')', paren) != std::string_view::npos
              ? "invalid DSN: did you forget to escape a param value?"
              : "invalid DSN: network address not terminated (missing closing brace)");
    }
    addr = network.substr(paren + 1, network.size() - paren - 2);
    network = network.substr(0, paren);
  }
  if (network != "tcp") {
    return std::unexpected(fmt::format("invalid DSN: unsupported network \"{}\"", network));
  }
  if (auto ok = ParseAddress(addr, source); !ok) return std::unexpected(ok.error());

  std::string_view tail = text.substr(slash + 1);
  size_t question = tail.find('?');
  source.database = tail.substr(0, question);
  if (question != std::string_view::npos) {
    if (auto ok = ParseOptions(tail.substr(question + 1), source); !ok) {
      return std::unexpected(ok.error());
    }
  }
  return source;
}

}  // namespace mmlgw::dborm
