// The Telnet login service: a listener with a connection limit, a login by user name and
// password, and a command loop that knows four words (exit, quit, time, hello).
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace mmlgw::telnet {

// How long an admitted connection may take to log in before it is closed without a message;
// without it, clients that never log in would hold every slot for ever.
inline constexpr std::chrono::milliseconds kLoginGraceTime = std::chrono::seconds(60);

struct TelnetHandler {
  std::string ListenAddr;
  uint16_t ListenPort = 0;
  std::string UserName;
  std::string Password;  // plain text, or "{CRYPT}" followed by a crypt(3) string
  std::string AuthType;  // "local", "zafel" or "radius"; anything else refuses every login
  int64_t MaxConnNum = 0;
  std::string TagNE;
  std::string ListenHost;  // ListenAddr ":" ListenPort

  // Listens on ListenHost and serves connections for ever, each on a thread of its own; returns
  // only when the listener cannot be opened (after printing the reason on standard output).
  void StartTelnetServer();

  // Runs one admitted connection from the welcome to its close, then closes `fd` and uncounts
  // it.
  void handleTelnetConnection(int fd);

  // Whether the login is accepted: "local" against UserName and Password, "zafel" and "radius"
  // against the account table of the database; any other type refuses.
  bool handleTelnetAuth(const std::string& authType, const std::string& userName,
                        const std::string& password) const;

  // Connections admitted and not yet ended, login phase included; guarded by mu.
  int64_t connCount = 0;
  std::mutex mu;

  std::chrono::milliseconds loginGraceTime = kLoginGraceTime;
};

}  // namespace mmlgw::telnet
