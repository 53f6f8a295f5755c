// The gateway's configuration: one YAML file, read once at start-up.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace mmlgw::config {

struct LoggerConfig {
  std::string file;
  std::string level;
  int64_t duration = 0;
  int64_t count = 0;

  bool operator==(const LoggerConfig&) const = default;
};

struct SshdConfig {
  std::string listenAddr;
  uint16_t listenPort = 0;
  std::string privateKey;
  int64_t maxConnNum = 0;
  uint16_t timeout = 0;  // accepted, not used
  std::string session;   // accepted, not used
  std::string mmlHome;
  std::string userName;
  std::string password;  // plain text, or "{CRYPT}" followed by a crypt(3) string
  std::string authType;
  std::string tagNE;
  // Connections still logging in, in all and from one address; beyond either a new connection
  // is closed at once. 0 or less: no cap.
  int64_t maxStartups = 64;
  // An automation host opening a few dozen sessions at once must still be served.
  int64_t maxStartupsPerHost = 32;
  // "mml": an exec request's text, and a shell without a pty, run as MML lines; anything else
  // runs an exec request as a host command.
  std::string execMode = "command";
  // Where each operator's lasting command history is kept; empty keeps none.
  std::string historyDir;
  // Long output in the shell pauses at each screenful ("set mml paging=on|off" changes it).
  bool pager = false;
  // "line": Ctrl-C at the prompt abandons the line being typed; anything else ends the session.
  std::string ctrlC;
  // Milliseconds a connection has for its handshake and login; 0 or less: 120000.
  int64_t loginGraceTime = 120000;

  bool operator==(const SshdConfig&) const = default;
};

struct TelnetServerConfig {
  std::string listenAddr;
  uint16_t listenPort = 0;
  int64_t maxConnNum = 0;
  uint16_t timeout = 0;  // accepted, not used
  std::string session;   // accepted, not used
  std::string mmlHome;   // accepted, not used
  std::string userName;
  std::string password;  // plain text, or "{CRYPT}" followed by a crypt(3) string
  std::string authType;
  std::string tagNE;
  // Connections still logging in, in all and from one address; beyond either a new connection
  // is closed at once. 0 or less: no cap.
  int64_t maxStartups = 64;
  int64_t maxStartupsPerHost = 8;
  // Milliseconds a connection has for its login; 0 or less: 60000.
  int64_t loginGraceTime = 60000;

  bool operator==(const TelnetServerConfig&) const = default;
};

struct SnmpServerConfig {
  std::string listenAddr;
  uint16_t listenPort = 0;
  std::string userName;
  std::string authPass;
  std::string authProto;
  std::string privPass;
  std::string privProto;
  std::string engineID;
  uint16_t trapPort = 0;
  bool trapListen = false;
  bool trapBool = false;
  uint16_t trapTick = 0;
  // Seconds the notification sender waits for engine discovery; 0 or less means 5.
  int64_t timeOut = 0;
  std::string trapTarget;
  // Where the engine boots are kept across starts; empty keeps them in memory only (1 at every
  // start).
  std::string stateFile;
  // Community strings served to SNMP v1 and v2c managers, reading and writing; empty serves none.
  std::vector<std::string> community;
  // Community strings that may read but not write.
  std::vector<std::string> roCommunity;
  // Milliseconds between two looks of the link monitor; 0 or less: 10000.
  int64_t monitorPeriod = 10000;

  bool operator==(const SnmpServerConfig&) const = default;
};

inline constexpr std::string_view kDefaultConnParam =
    "charset=utf8mb4&collation=utf8mb4_general_ci&parseTime=True&interpolateParams=True";

struct DbConfig {
  std::string type = "mysql";
  std::string user;
  std::string password;
  std::string host;
  std::string port;
  std::string name;
  std::string connParam{kDefaultConnParam};
  std::string backup;  // accepted, not used
  // Idle connections kept open for later operations; 0 closes each when its operation is over.
  int64_t maxIdleConns = 0;

  bool operator==(const DbConfig&) const = default;
};

struct ZafelConfig {
  std::string httpUri;
  std::string userCrypt;  // accepted, not used
  // Time limits of a call to the management system's HTTP API, in seconds.
  int64_t connectTimeout = 10;
  int64_t requestTimeout = 300;
  // Bytes of an answer body read, and of re-indented text in "json" output mode; 0: no limit.
  int64_t maxAnswerBytes = int64_t{64} << 20;
  int64_t maxJsonOutputBytes = int64_t{16} << 20;

  bool operator==(const ZafelConfig&) const = default;
};

// The audit trail: who did what, from where, with what outcome; rotated like the logs.
struct AuditConfig {
  std::string file;  // empty: no audit trail
  int64_t duration = 0;
  int64_t count = 0;

  bool operator==(const AuditConfig&) const = default;
};

// The metrics and health endpoint (GET /metrics, GET /healthz).
struct MetricsConfig {
  std::string listenAddr = "127.0.0.1";
  uint16_t listenPort = 0;  // 0: no endpoint, nothing counted
  // Milliseconds between two probes of the database; 0 or less: 10000.
  int64_t probeInterval = 10000;

  bool operator==(const MetricsConfig&) const = default;
};

struct YamlConfig {
  LoggerConfig logger;
  LoggerConfig logmml;
  SshdConfig sshd;
  TelnetServerConfig telnetServer;
  SnmpServerConfig snmpServer;
  DbConfig database;
  ZafelConfig zafel;
  AuditConfig audit;
  MetricsConfig metrics;

  bool operator==(const YamlConfig&) const = default;
};

struct ConfigError {
  int exitCode;         // 2: the file cannot be read; 3: it cannot be decoded
  std::string message;  // the full line to print on standard output
};

// Decodes YAML text into a record that starts from the defaults. Keys match by exact name;
// unknown keys are ignored; any scalar is accepted for a text key.
std::expected<YamlConfig, ConfigError> DecodeConfig(std::string_view yaml);

// Reads and decodes the file at `path`.
std::expected<YamlConfig, ConfigError> ReadConfig(const std::string& path);

// Level numbers of the level words: system log 0 (trace) to 6 (off), any other word 1;
// MML log 0 ("ret", "result") or 1.
int LogLevelOf(std::string_view word);
int LogMmlLevelOf(std::string_view word);

// A duration key in milliseconds; 0 or less means `fallback`.
inline std::chrono::milliseconds MillisecondsOr(int64_t value,
                                                std::chrono::milliseconds fallback) {
  return value > 0 ? std::chrono::milliseconds(value) : fallback;
}

// "ZAFEL-mmlgw/" followed by the version.
std::string GetDefaultUserAgent();

}  // namespace mmlgw::config
