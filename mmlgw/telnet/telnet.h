// The Telnet login service: a listener with caps on connections logging in and a limit on
// logged-in sessions, a login by user name and password, and a command loop that knows four words
// (exit, quit, time, hello).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "lib/dborm/dborm.h"
#include "lib/net/admission.h"
#include "mmlgw/audit/audit.h"
#include "mmlgw/login.h"

namespace mmlgw::telnet {

// How long an admitted connection may take to log in before it is closed without a message;
// without it, clients that never log in would hold every slot for ever.
inline constexpr std::chrono::milliseconds kLoginGraceTime = std::chrono::seconds(60);

// When a refused login is answered, counted from the start of the check: the same for an unknown
// user and a wrong password, so that the answer's time does not tell which names exist, and slow
// enough that guessing costs a second a try.
inline constexpr std::chrono::milliseconds kFailedLoginDelay = std::chrono::seconds(1);

struct TelnetHandler {
  std::string ListenAddr;
  uint16_t ListenPort = 0;
  std::string UserName;
  std::string Password;  // plain text, or "{CRYPT}" followed by a crypt(3) string
  std::string AuthType;  // "local", "zafel" or "radius"; anything else refuses every login
  // Logged-in sessions at most; connections still logging in have caps of their own, in all and
  // from one client address (0 or less: no cap).
  int64_t MaxConnNum = 0;
  int64_t MaxStartups = 64;
  int64_t MaxStartupsPerHost = 8;
  std::string TagNE;
  std::string ListenHost;  // ListenAddr ":" ListenPort
  // Where logins and logouts are recorded; null: nowhere.
  std::shared_ptr<audit::AuditTrail> Audit;
  // The account table of "zafel" and "radius" logins; it outlives the handler.
  const dborm::Client* Database = nullptr;

  // Listens on ListenHost and serves connections for ever, each on a thread of its own; returns
  // only when the listener cannot be opened (after printing the reason on standard output).
  void StartTelnetServer();

  // Runs one admitted connection from the welcome to its close, then closes `fd` and, if it
  // logged in, uncounts its session. `startup` is its place among the connections logging in,
  // given back when the login ends, either way.
  void handleTelnetConnection(int fd, net::Admission::Startup startup);

  // Whether the login is accepted: "local" against UserName and Password, "zafel" and "radius"
  // against the account table of the database; any other type refuses. "local" checks the name
  // and the password both, whichever fails.
  bool handleTelnetAuth(const std::string& authType, const std::string& userName,
                        const std::string& password) const;

  // Logged-in sessions not yet ended, against MaxConnNum. Connections still logging in are not
  // counted here but by the server's admission.
  login::SessionLimit sessions;

  // telnetServer.loginGraceTime: how long a connection has for its login.
  std::chrono::milliseconds loginGraceTime = kLoginGraceTime;
};

}  // namespace mmlgw::telnet
