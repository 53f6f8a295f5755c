// The data source text of the database client and the connection settings parsed from it.
//
//   user:password@tcp(host:port)/database?charset=utf8mb4&collation=utf8mb4_general_ci
//
// The text is built from the configuration and parsed back, so that settings that cannot be
// understood are rejected when the client is opened rather than at the first query.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mmlgw::dborm {

// Replaces the password wherever a data source text is shown.
inline constexpr std::string_view kPasswordMask = "******";

// Applies when the text has no "timeout" option.
inline constexpr int kDefaultConnectTimeoutSeconds = 10;

struct DataSource {
  std::string user;
  std::string password;
  std::string host;  // "127.0.0.1" when the text names none
  std::string port;  // decimal, "3306" when the text names none
  std::string database;
  std::string charset;    // character set of the connection; empty: the client's default
  std::string collation;  // collation of the connection; empty: the character set's default
  // Whole seconds, 0 for no limit. Without a connect limit a host that drops packets would hold
  // a login or a command for the system's TCP time-out (minutes), hence the default.
  int connectTimeoutSeconds = kDefaultConnectTimeoutSeconds;
  int readTimeoutSeconds = 0;
  int writeTimeoutSeconds = 0;
  // Options that are not the client's own become session variables, set on every new connection.
  std::vector<std::pair<std::string, std::string>> sessionVariables;
};

// "%s:%s@tcp(%s:%s)/%s?%s" filled with the seven settings' last six.
std::string FormatDataSource(std::string_view user, std::string_view password,
                             std::string_view host, std::string_view port, std::string_view name,
                             std::string_view options);

// The same text with the password replaced by kPasswordMask, for logs.
std::string MaskedDataSource(std::string_view user, std::string_view host, std::string_view port,
                             std::string_view name, std::string_view options);

// Splits a data source text into its settings. Option values may be URL-escaped ("%2F", "+").
// Fails for a text without the database separator, a network other than tcp, an address that is
// not "host:port" with a numeric port, a bad escape, a character set, collation or option name
// that is not a plain identifier, or a client option whose value cannot be used (data_source.cc
// lists them: a bad duration or bool, an unknown time zone, tls other than false, ...).
std::expected<DataSource, std::string> ParseDataSource(std::string_view text);

}  // namespace mmlgw::dborm
