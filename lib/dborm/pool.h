// Keeping database connections open between operations.
//
// With a limit of 0 (the default) no connection is kept: every operation opens one and closes it,
// so no idle connection ever holds a server slot. With a limit above 0 up to that many idle
// connections are kept and handed out again, newest first. One that has been idle longer than
// kIdleCheckAfter is asked whether it is still alive before it is handed out, and replaced when
// it is not; one that fails under an operation is never kept.
//
// Any thread may call. A connection is used by one thread at a time: the one that took it.
#pragma once

#include <soci/session.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "lib/dborm/connection.h"

namespace mmlgw::dborm {

inline constexpr std::chrono::seconds kIdleCheckAfter{5};

class ConnectionPool {
 public:
  ConnectionPool(std::shared_ptr<const ClientSettings> settings, size_t maxIdle);
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // A kept connection when one is idle (and alive), marked reused, since it may have died
  // since its last operation; otherwise a new one. Throws what OpenConnection throws. Null only
  // when `stop` ended the check of a kept connection (that one is closed).
  std::unique_ptr<Connection> Take(std::stop_token stop = {});
  // Hands a connection back after an operation that went well; closed when the pool is full.
  void Give(std::unique_ptr<Connection> connection);
  // Opens a new connection; throws what OpenConnection throws. Statements may be prepared on it
  // only when connections are kept (Connection::prepares).
  std::unique_ptr<Connection> Open() const {
    return std::make_unique<Connection>(OpenConnection(*settings_),
                                        maxIdle_ > 0 && !settings_->echo);
  }

  size_t IdleCount();

 private:
  struct Idle {
    std::unique_ptr<Connection> connection;
    std::chrono::steady_clock::time_point since;
  };

  const std::shared_ptr<const ClientSettings> settings_;
  const size_t maxIdle_;
  std::mutex mu_;
  std::vector<Idle> idle_;  // the newest last
};

}  // namespace mmlgw::dborm
