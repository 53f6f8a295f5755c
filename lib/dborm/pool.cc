#include "lib/dborm/pool.h"

#include <utility>

namespace mmlgw::dborm {

ConnectionPool::ConnectionPool(std::shared_ptr<const ClientSettings> settings, size_t maxIdle)
    : settings_(std::move(settings)), maxIdle_(maxIdle) {}

std::unique_ptr<Connection> ConnectionPool::Take(std::stop_token stop) {
  while (true) {
    Idle kept;
    {
      std::lock_guard lock(mu_);
      if (idle_.empty()) break;
      kept = std::move(idle_.back());
      idle_.pop_back();
    }
    // A connection used a moment ago is trusted without the round trip of a ping; should it have
    // died all the same, the caller sees the failure on a reused connection and tries once more.
    const bool fresh = std::chrono::steady_clock::now() - kept.since < kIdleCheckAfter;
    if (fresh) {
      kept.connection->MarkReused();
      return std::move(kept.connection);
    }
    // The check is a round trip, which a server that has stopped answering holds.
    StopGuard guard(*kept.connection, stop);
    const bool alive = kept.connection->sql().is_connected();
    if (guard.Finish()) return nullptr;
    if (alive) {
      kept.connection->MarkReused();
      return std::move(kept.connection);
    }
    // Dead (the server restarted or dropped it for idleness): closed here, outside the lock.
  }
  return Open();
}

void ConnectionPool::Give(std::unique_ptr<Connection> connection) {
  {
    std::lock_guard lock(mu_);
    if (idle_.size() < maxIdle_) {
      idle_.push_back({std::move(connection), std::chrono::steady_clock::now()});
      return;
    }
  }
  // Over the limit: `connection` closes as it goes out of scope, after the lock is released.
}

size_t ConnectionPool::IdleCount() {
  std::lock_guard lock(mu_);
  return idle_.size();
}

}  // namespace mmlgw::dborm
