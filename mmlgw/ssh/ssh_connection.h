// One SSH connection: handshake and login, the session channel under the process-wide session
// limit, and the requests on that channel (a terminal with the MML shell, or one host command).
//
// Every connection runs on a thread of its own, and only that thread ever touches its libssh
// session and channels. Requests are taken off the connection through libssh's server and
// channel callbacks on an ssh_event, also while the shell or a command runs, so that no request
// waits for an answer that comes only later, and none piles up.
#pragma once

#include <libssh/libssh.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "lib/net/admission.h"
#include "mmlgw/login.h"
#include "mmlgw/shell/ssh_shell.h"

namespace mmlgw {

// Handshake and login must be over this long after the connection was accepted.
inline constexpr std::chrono::seconds kLoginGraceTime{120};
// Failed password attempts allowed per connection.
inline constexpr int kMaxAuthTries = 6;
// A refused password is answered this long after its check began, whatever the check found and
// however long it took: timing then tells neither whether the user exists nor how far a guess
// got, and guessing goes at one try a second per connection.
inline constexpr std::chrono::milliseconds kFailedLoginDelay{1000};
// How long to wait for the client's EOF after closing a channel before disconnecting.
inline constexpr std::chrono::milliseconds kCloseWait{1000};

// The admitted session channels that have not yet ended, across all connections.
login::SessionLimit& Sessions();

// What an exec request runs: a host command ("cmd /C text"), or its text as MML lines. In MML
// mode a shell request without a pty reads MML lines from the channel as well.
enum class ExecMode { kCommand, kMml };

// What a connection takes from the configuration, handed in when the server is made; shared by
// every connection's thread.
struct ConnectionSettings {
  int64_t maxConnNum = 0;  // sessions at one time
  std::string authType;    // "local", "radius"; anything else refuses every login
  std::string userName;    // the local account
  std::string password;    // plain text, or "{CRYPT}" and a crypt(3) string
  ShellSettings shell;
  ExecMode execMode = ExecMode::kCommand;  // sshd.execMode
  // sshd.loginGraceTime: how long the handshake and the login may take.
  std::chrono::milliseconds loginGraceTime = kLoginGraceTime;
};

// Whether the login is accepted: "local" against the configured account, "radius" against the
// account table of settings.shell.database; any other type refuses every login.
bool handleAuth(const ConnectionSettings& settings, const std::string& user,
                const std::string& password);

// Runs the accepted connection `session` (already bound to its socket `fd`) to its end and frees
// it. `remoteAddr` is the client's "host:port"; `startup` is its place among the connections
// logging in, given back as soon as the login has ended, either way.
void handleSSHConnection(ssh_session session, int fd, std::string remoteAddr,
                         net::Admission::Startup startup,
                         std::shared_ptr<const ConnectionSettings> settings);

}  // namespace mmlgw
