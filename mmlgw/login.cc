/*
 * Decides whether an operator gets in and counts the sessions admitted. Authenticate picks one
 * source by auth type, the configured account or the database callback, and refuses when neither
 * applies. SessionLimit guards one counter with a mutex: a successful TryAdmit must be matched by
 * one Release, and WaitForNone sleeps until the counter is zero.
 */
#include "mmlgw/login.h"

#include <algorithm>
#include <memory>

#include "lib/log/log.h"
#include "lib/metrics/metrics.h"
#include "lib/net/peer_address.h"
#include "mmlgw/config/password.h"

namespace mmlgw::login {
namespace {

// Constant-time comparison (for equal lengths), so that timing does not reveal how much of a
// name matched.
bool SameBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Differences are only ever added to diff: "admiN" against "admin" leaves 0x20 from the last
  // byte.
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

bool Authenticate(const LoginRules& rules, const AccountTable& accountTable,
                  const std::string& user, const std::string& password) {
  if (rules.authType == "local") {
    // Both checks, always: skipping the password's hash for an unknown name would let the time
    // of the answer tell which names exist.
    const bool userMatches = SameBytes(user, rules.userName);
    const bool passwordMatches = config::CheckConfiguredPassword(rules.password, password);
    return userMatches && passwordMatches;
  }
  if (std::ranges::find(rules.accountTableTypes, rules.authType) != rules.accountTableTypes.end()) {
    return accountTable(user, password);
  }
  return false;
}

bool SessionLimit::TryAdmit(int64_t limit) {
  std::lock_guard lock(mu_);
  // With limit 2 and count_ 2, 3 > 2 refuses; a limit of 0 or less refuses everyone.
  if (count_ + 1 > limit) return false;
  ++count_;
  return true;
}

void SessionLimit::Release(const std::function<void()>& whileHeld) {
  std::lock_guard lock(mu_);
  // The callback must not call into this object: mu_ is not recursive.
  if (whileHeld) whileHeld();
  if (--count_ == 0) none_.notify_all();
}

int64_t SessionLimit::count() const {
  std::lock_guard lock(mu_);
  return count_;
}

bool SessionLimit::WaitForNone(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  // The count is tested before sleeping, so zero gives true even past the deadline; the wait gives
  // up mu_, which lets Release in.
  return none_.wait_until(lock, deadline, [this] { return count_ == 0; });
}

std::function<void(const sockaddr_storage&, net::Admission::Refusal)> NoteRefusals(
    std::string service, std::string name) {
  // Copies of the returned function share one throttle through the pointer.
  return [service = std::move(service), name = std::move(name),
          throttle = std::make_shared<net::LogThrottle>()](const sockaddr_storage& peer,
                                                           net::Admission::Refusal why) {
    metrics::Add("mmlgw_sessions_refused_total", {{"service", service}});
    if (throttle->Allow()) {
      log::Errorf("Refused {} connection from {}: {}", name, net::AddressText(peer),
                  net::RefusalText(why));
    }
  };
}

}  // namespace mmlgw::login
