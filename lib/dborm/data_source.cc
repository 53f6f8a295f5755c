#include "lib/dborm/data_source.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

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
    if (name == "charset") {
      // A list of fallbacks is allowed; the first is the one asked for.
      std::string first = value->substr(0, value->find(','));
      if (!IsIdentifier(first)) return std::unexpected("invalid DSN: invalid charset: " + *value);
      source.charset = first;
    } else if (name == "collation") {
      if (!IsIdentifier(*value)) {
        return std::unexpected("invalid DSN: invalid collation: " + *value);
      }
      source.collation = *value;
    } else if (name == "parseTime" || name == "interpolateParams") {
      // Date and time columns are always read as time texts and values are always substituted
      // by the client, so these only need to be well formed.
      if (auto ok = CheckBool(name, *value); !ok) {
        return std::unexpected("invalid DSN: " + ok.error());
      }
    } else {
      if (!IsIdentifier(name)) {
        return std::unexpected(fmt::format("invalid DSN: invalid option name: {}", name));
      }
      source.sessionVariables.emplace_back(name, *value);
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
