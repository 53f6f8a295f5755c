// What the SSH and Telnet front ends share in letting an operator in: the check of a user name
// and password, the limit on logged-in sessions, and the note on connections that admission
// turned away.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "lib/net/admission.h"

namespace mmlgw::login {

// What a front end checks a login against, from its own configuration.
struct LoginRules {
  std::string_view authType;  // "local", one of accountTableTypes, or anything else
  std::string_view userName;  // the "local" account
  std::string_view password;  // its password: plain text, or "{CRYPT}" and a crypt(3) string
  // The auth types that mean the account table of the database; each front end names its own.
  std::span<const std::string_view> accountTableTypes;
};

// Whether the account table holds `user` with `password`; false on a database error too.
using AccountTable = std::function<bool(const std::string& user, const std::string& password)>;

// Whether the login is accepted: "local" against the rules' account, an account-table type
// through `accountTable`, and any other type refuses every login. "local" checks the name and
// the password both, whichever fails, and neither comparison takes a time that tells how much
// of it matched. Any thread may call.
bool Authenticate(const LoginRules& rules, const AccountTable& accountTable,
                  const std::string& user, const std::string& password);

// Logged-in sessions of one front end, against its own limit. Any thread may call.
class SessionLimit {
 public:
  // Counts one more session unless `limit` sessions are already counted.
  bool TryAdmit(int64_t limit);
  // Uncounts one session. `whileHeld`, when given, runs first under the limit's lock: a front end
  // closes the connection there, so that the place is free only once the connection has gone.
  void Release(const std::function<void()>& whileHeld = {});
  int64_t count() const;
  // Waits until no session is counted, or until `deadline`; whether none is.
  bool WaitForNone(std::chrono::steady_clock::time_point deadline);

 private:
  mutable std::mutex mu_;
  std::condition_variable none_;
  int64_t count_ = 0;
};

// The `refused` hook of a front end's server: every connection that admission turned away is
// counted in mmlgw_sessions_refused_total under `service` ("ssh"), and noted in the system log
// at most once a second: "Refused `name` connection from ADDRESS: REASON" (`name`: "SSH").
std::function<void(const sockaddr_storage& peer, net::Admission::Refusal why)> NoteRefusals(
    std::string service, std::string name);

}  // namespace mmlgw::login
