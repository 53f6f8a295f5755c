/*
 * Counts the connections that are logging in, in total and per host, and limits how often a log
 * line may pass. TryStart raises both counts under the mutex and returns a Startup; releasing or
 * destroying it leads to Finish, which lowers them again.
 */
#include "lib/net/admission.h"

#include <utility>

namespace mmlgw::net {

// The source loses its owner, so its destructor gives nothing back.
Admission::Startup::Startup(Startup&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), host_(std::move(other.host_)) {}

Admission::Startup& Admission::Startup::operator=(Startup&& other) noexcept {
  if (this != &other) {
    Release();
    owner_ = std::exchange(other.owner_, nullptr);
    host_ = std::move(other.host_);
  }
  return *this;
}

void Admission::Startup::Release() {
  // The owner is cleared before Finish runs, so a second Release does nothing.
  if (owner_ != nullptr) std::exchange(owner_, nullptr)->Finish(host_);
}

std::expected<Admission::Startup, Admission::Refusal> Admission::TryStart(
    const std::string& host) {
  std::lock_guard lock(mu_);
  if (options_.maxStartups > 0 && starting_ >= options_.maxStartups) {
    return std::unexpected(Refusal::kTooManyStartups);
  }
  // This creates a zero entry for a new host, but a refusal below cannot leave one behind: the
  // count must already have reached a cap above 0.
  int& fromHost = perHost_[host];
  if (options_.maxStartupsPerHost > 0 && fromHost >= options_.maxStartupsPerHost) {
    return std::unexpected(Refusal::kTooManyFromHost);
  }
  ++fromHost;
  ++starting_;
  return Startup(this, host);
}

int Admission::starting() const {
  std::lock_guard lock(mu_);
  return starting_;
}

void Admission::Finish(const std::string& host) {
  std::lock_guard lock(mu_);
  --starting_;
  // Entries go with their last connection, so that the table holds only addresses logging in.
  if (auto it = perHost_.find(host); it != perHost_.end() && --it->second <= 0) perHost_.erase(it);
}

const char* RefusalText(Admission::Refusal refusal) {
  switch (refusal) {
    case Admission::Refusal::kTooManyStartups:
      return "too many connections logging in";
    case Admission::Refusal::kTooManyFromHost:
      return "too many connections logging in from this address";
  }
  return "refused";
}

bool LogThrottle::Allow() {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mu_);
  // used_ lets the first call through whatever the clock reads, since last_ holds no real time
  // yet.
  if (used_ && now - last_ < interval_) return false;
  used_ = true;
  last_ = now;
  return true;
}

}  // namespace mmlgw::net
