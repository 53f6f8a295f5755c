#include "mmlgw/config/config.h"

#include <cerrno>
#include <limits>
#include <mutex>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "lib/file/file_io.h"
#include "lib/global/version.h"
#include "lib/text/ascii_case.h"
#include "lib/text/errno_text.h"

namespace mmlgw::config {
namespace {


// Decoding errors carry the position and the offending text, so the operator can find them.
struct DecodeError {
  std::string message;
};

std::string Where(const YAML::Node& node, std::string_view key) {
  const YAML::Mark mark = node.Mark();
  // A node without a position is reported by its key alone. yaml-cpp counts lines from 0, hence
  // the 1 added below.
  if (mark.is_null()) return fmt::format("key {}", key);
  return fmt::format("line {}: key {}", mark.line + 1, key);
}

void Decode(const YAML::Node& node, std::string_view key, std::string& out) {
  // A key with no value ("file:") or with null keeps the default, as if the key were missing. The
  // other overloads follow the same rule.
  if (node.IsNull()) return;
  if (!node.IsScalar()) {
    throw DecodeError{fmt::format("{}: cannot decode a {} into text", Where(node, key),
                                  node.IsMap() ? "mapping" : "sequence")};
  }
  // Takes the scalar's text as written, so `port: 3306` gives the text "3306" for a text field.
  out = node.Scalar();
}

bool ParseBool(const std::string& text, bool& out) {
  static const char* const kTrue[] = {"true", "True", "TRUE", "yes", "Yes", "YES", "on", "On", "ON", "y", "Y"};
  static const char* const kFalse[] = {"false", "False", "FALSE", "no", "No", "NO", "off", "Off", "OFF", "n", "N"};
  // The comma expression stores the value and then returns true. Without a match `out` stays
  // untouched and the caller raises the error. Only the listed spellings count: "tRUE" and "1" are
  // refused.
  for (const char* word : kTrue) if (text == word) return out = true, true;
  for (const char* word : kFalse) if (text == word) return out = false, true;
  return false;
}

void Decode(const YAML::Node& node, std::string_view key, bool& out) {
  if (node.IsNull()) return;
  if (!node.IsScalar() || !ParseBool(node.Scalar(), out)) {
    throw DecodeError{fmt::format("{}: cannot decode \"{}\" as a boolean", Where(node, key),
                                  node.IsScalar() ? node.Scalar() : "(not a scalar)")};
  }
}

template <class Int>
void DecodeInteger(const YAML::Node& node, std::string_view key, Int& out, std::string_view kind) {
  if (node.IsNull()) return;
  const std::string text = node.IsScalar() ? node.Scalar() : "(not a scalar)";
  // strtoll sets errno on overflow but does not clear it on success, so an old error would
  // otherwise make a good number look bad.
  errno = 0;
  char* end = nullptr;
  // Base 0 lets the prefix choose the base: "0x1F" is 31 and "010" is 8, not 10.
  const long long value = node.IsScalar() ? std::strtoll(text.c_str(), &end, 0) : 0;
  // The number must fill the whole text: "22x" stops at the x and is refused, as are an empty text
  // and a value beyond long long.
  const bool whole = node.IsScalar() && !text.empty() && end && *end == '\0' && errno == 0;
  // The upper bound is compared as unsigned, and only for positive values, so a negative one is
  // not turned into a huge number. For uint16_t, -1 fails the lower bound and 70000 the upper one.
  const bool fits = value >= static_cast<long long>(std::numeric_limits<Int>::min()) &&
                    (value <= 0 || static_cast<unsigned long long>(value) <=
                                       static_cast<unsigned long long>(std::numeric_limits<Int>::max()));
  if (!whole || !fits) {
    throw DecodeError{
        fmt::format("{}: cannot decode \"{}\" as {}", Where(node, key), text, kind)};
  }
  out = static_cast<Int>(value);
}

void Decode(const YAML::Node& node, std::string_view key, int64_t& out) {
  DecodeInteger(node, key, out, "an integer");
}

void Decode(const YAML::Node& node, std::string_view key, uint16_t& out) {
  DecodeInteger(node, key, out, "a number from 0 to 65535");
}

void Decode(const YAML::Node& node, std::string_view key, std::vector<std::string>& out) {
  if (node.IsNull()) return;
  if (!node.IsSequence()) {
    throw DecodeError{fmt::format("{}: expected a list of texts", Where(node, key))};
  }
  // The items are gathered apart and then replace the old list as a whole. A null item becomes an
  // empty text, because the text overload leaves its output alone.
  std::vector<std::string> items;
  for (const auto& item : node) {
    std::string text;
    Decode(item, key, text);
    items.push_back(std::move(text));
  }
  out = std::move(items);
}

// Looks up `key` (exact name) in `section` and decodes it into `field` when present.
template <class Field>
void Field_(const YAML::Node& section, const char* key, Field& field) {
  // The const lookup adds nothing to the tree and gives an undefined node for a missing key. A
  // Decode overload for a further standard type must stand above this template, since
  // argument-dependent lookup searches only YAML and std for it.
  const YAML::Node node = section[key];
  if (node.IsDefined()) Decode(node, key, field);
}

YAML::Node Section(const YAML::Node& root, const char* name) {
  const YAML::Node node = root[name];
  // A missing section and an empty one ("sshd:") both become a null node, at which the section
  // decoders return early, leaving the defaults.
  if (!node.IsDefined() || node.IsNull()) return YAML::Node();
  if (!node.IsMap()) throw DecodeError{fmt::format("{}: expected a mapping", Where(node, name))};
  return node;
}

// Serves both "logger" and "logmml"; the level stays text here and becomes a number only in
// GetLogLevel and GetLogMmlLevel.
void DecodeLogger(const YAML::Node& s, LoggerConfig& c) {
  if (!s.IsDefined() || s.IsNull()) return;
  Field_(s, "file", c.file);
  Field_(s, "level", c.level);
  Field_(s, "duration", c.duration);
  Field_(s, "count", c.count);
}

void DecodeSshd(const YAML::Node& s, SshdConfig& c) {
  if (!s.IsDefined() || s.IsNull()) return;
  Field_(s, "listenAddr", c.listenAddr);
  Field_(s, "listenPort", c.listenPort);
  Field_(s, "privateKey", c.privateKey);
  Field_(s, "maxConnNum", c.maxConnNum);
  Field_(s, "timeout", c.timeout);
  Field_(s, "session", c.session);
  Field_(s, "mmlHome", c.mmlHome);
  Field_(s, "userName", c.userName);
  Field_(s, "password", c.password);
  Field_(s, "authType", c.authType);
  Field_(s, "tagNE", c.tagNE);
  Field_(s, "maxStartups", c.maxStartups);
  Field_(s, "maxStartupsPerHost", c.maxStartupsPerHost);
  Field_(s, "execMode", c.execMode);
  Field_(s, "historyDir", c.historyDir);
  Field_(s, "pager", c.pager);
  Field_(s, "ctrlC", c.ctrlC);
  Field_(s, "loginGraceTime", c.loginGraceTime);
}

void DecodeTelnet(const YAML::Node& s, TelnetServerConfig& c) {
  if (!s.IsDefined() || s.IsNull()) return;
  Field_(s, "listenAddr", c.listenAddr);
  Field_(s, "listenPort", c.listenPort);
  Field_(s, "maxConnNum", c.maxConnNum);
  Field_(s, "timeout", c.timeout);
  Field_(s, "session", c.session);
  Field_(s, "mmlHome", c.mmlHome);
  Field_(s, "userName", c.userName);
  Field_(s, "password", c.password);
  Field_(s, "authType", c.authType);
  Field_(s, "tagNE", c.tagNE);
  Field_(s, "maxStartups", c.maxStartups);
  Field_(s, "maxStartupsPerHost", c.maxStartupsPerHost);
  Field_(s, "loginGraceTime", c.loginGraceTime);
}

void DecodeSnmp(const YAML::Node& s, SnmpServerConfig& c) {
  if (!s.IsDefined() || s.IsNull()) return;
  Field_(s, "listenAddr", c.listenAddr);
  Field_(s, "listenPort", c.listenPort);
  Field_(s, "userName", c.userName);
  Field_(s, "authPass", c.authPass);
  Field_(s, "authProto", c.authProto);
  Field_(s, "privPass", c.privPass);
  Field_(s, "privProto", c.privProto);
  Field_(s, "engineID", c.engineID);
  Field_(s, "trapPort", c.trapPort);
  Field_(s, "trapListen", c.trapListen);
  Field_(s, "trapBool", c.trapBool);
  Field_(s, "trapTick", c.trapTick);
  Field_(s, "timeOut", c.timeOut);
  Field_(s, "trapTarget", c.trapTarget);
  Field_(s, "stateFile", c.stateFile);
  Field_(s, "community", c.community);
  Field_(s, "roCommunity", c.roCommunity);
  Field_(s, "monitorPeriod", c.monitorPeriod);
}

void DecodeDatabase(const YAML::Node& s, DbConfig& c) {
  if (!s.IsDefined() || s.IsNull()) return;
  Field_(s, "type", c.type);
  Field_(s, "user", c.user);
  Field_(s, "password", c.password);
  Field_(s, "host", c.host);
  Field_(s, "port", c.port);
  Field_(s, "name", c.name);
  // The default parameters survive only when the key is missing or null: a given text replaces
  // them whole, it is not merged.
  Field_(s, "connParam", c.connParam);
  Field_(s, "backup", c.backup);
  Field_(s, "maxIdleConns", c.maxIdleConns);
}

void DecodeZafel(const YAML::Node& s, ZafelConfig& c) {
  if (!s.IsDefined() || s.IsNull()) return;
  Field_(s, "httpUri", c.httpUri);
  Field_(s, "userCrypt", c.userCrypt);
  Field_(s, "connectTimeout", c.connectTimeout);
  Field_(s, "requestTimeout", c.requestTimeout);
  // Both byte limits are plain integers: a unit, as in "64MB", is refused.
  Field_(s, "maxAnswerBytes", c.maxAnswerBytes);
  Field_(s, "maxJsonOutputBytes", c.maxJsonOutputBytes);
}

void DecodeAudit(const YAML::Node& s, AuditConfig& c) {
  if (!s.IsDefined() || s.IsNull()) return;
  Field_(s, "file", c.file);
  Field_(s, "duration", c.duration);
  Field_(s, "count", c.count);
}

void DecodeMetrics(const YAML::Node& s, MetricsConfig& c) {
  if (!s.IsDefined() || s.IsNull()) return;
  Field_(s, "listenAddr", c.listenAddr);
  Field_(s, "listenPort", c.listenPort);
  Field_(s, "probeInterval", c.probeInterval);
}

}  // namespace

// The first error ends the decoding, and the partly filled record is dropped with it, so a caller
// gets either a complete record or an error. An empty document is no error and gives the defaults,
// while a list or a lone scalar at the top is refused.
std::expected<YamlConfig, ConfigError> DecodeConfig(std::string_view yaml) {
  YamlConfig config;
  try {
    const YAML::Node root = YAML::Load(std::string(yaml));
    if (!root.IsDefined() || root.IsNull()) return config;
    if (!root.IsMap()) throw DecodeError{"the document is not a mapping of sections"};
    DecodeLogger(Section(root, "logger"), config.logger);
    DecodeLogger(Section(root, "logmml"), config.logmml);
    DecodeSshd(Section(root, "sshd"), config.sshd);
    DecodeTelnet(Section(root, "telnetServer"), config.telnetServer);
    DecodeSnmp(Section(root, "snmpServer"), config.snmpServer);
    DecodeDatabase(Section(root, "database"), config.database);
    DecodeZafel(Section(root, "zafel"), config.zafel);
    DecodeAudit(Section(root, "audit"), config.audit);
    DecodeMetrics(Section(root, "metrics"), config.metrics);
  } catch (const DecodeError& e) {
    return std::unexpected(ConfigError{3, "Unmarshal error: " + e.message});
  } catch (const YAML::Exception& e) {
    return std::unexpected(ConfigError{3, std::string("Unmarshal error: ") + e.what()});
  }
  return config;
}

std::expected<YamlConfig, ConfigError> ReadConfig(const std::string& path) {
  // Plain descriptors rather than a stream: a directory opens without complaint, and only the
  // errno of read() tells it from an empty file.
  const auto contents = file::ReadWholeFile(path);
  if (!contents) {
    const char* step = contents.error().step == file::ReadError::Step::kOpen ? "open" : "read";
    return std::unexpected(
        ConfigError{2, fmt::format("Read yaml config file error: {} {}: {}", step, path,
                                   text::ErrnoText(contents.error().err))});
  }
  return DecodeConfig(*contents);
}

int LogLevelOf(std::string_view word) {
  static constexpr std::string_view kWords[] = {"trace", "debug", "info", "warn",
                                                "error", "fatal", "off"};
  const std::string lower = text::AsciiLower(word);
  // The position in kWords is the level, so "WARN" gives 3; the bound 7 must follow the length of
  // the list. Unlisted words, "warning" and the empty text among them, fall through to 1.
  for (int level = 0; level < 7; ++level) {
    if (lower == kWords[level]) return level;
  }
  return 1;
}

int LogMmlLevelOf(std::string_view word) {
  const std::string lower = text::AsciiLower(word);
  // Letter case does not matter: "RET" gives 0 as "ret" does, and an unset level gives 1.
  return lower == "ret" || lower == "result" ? 0 : 1;
}

std::string GetDefaultUserAgent() { return "ZAFEL-mmlgw/" + std::string(global::Version); }

}  // namespace mmlgw::config
