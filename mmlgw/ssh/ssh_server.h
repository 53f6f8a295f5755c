// The SSH listener and its accept loop.
#pragma once

#include <expected>
#include <memory>

#include "lib/dborm/dborm.h"
#include "lib/mml/translate.h"
#include "mmlgw/audit/audit.h"
#include "mmlgw/config/config.h"

namespace mmlgw {

class SshServer {
 public:
  // Loads the host key and opens the listener. On failure the fatal line has been logged and
  // the error is the process exit code (2 key file unreadable, 3 key unusable, 4 listen failed).
  // Commands are carried out through `commands`, and logins of the account table, logout
  // updates and completion rows go to `database`; both must outlive the server. Logins,
  // commands and logouts go to `audit` (null: no audit trail).
  static std::expected<std::unique_ptr<SshServer>, int> Create(
      const config::YamlConfig& config, const mmlp::Engine& commands,
      const dborm::Client& database, std::shared_ptr<audit::AuditTrail> audit = nullptr);
  virtual ~SshServer() = default;

  // Accepts connections for ever, one thread each, as long as sshd.maxStartups and
  // sshd.maxStartupsPerHost leave room for another connection logging in. Returns the exit code
  // (5) when an accept fails, after logging the fatal line; once the stop has begun it takes no
  // more connections and never returns (the stop ends the process).
  virtual int AcceptLoop() = 0;

  // Ends the wait for connections: the listener takes none any more. Any thread may call.
  virtual void StopAccepting() = 0;
};

}  // namespace mmlgw
