// The audit trail: who logged in (or failed to), from where, what each one typed, how it ended
// and how long it took, one JSON object per line, so that a change on a network element can be
// traced back to a person. It is a record apart from the system log and the MML log, which do
// not change with it.
//
// One AuditTrail serves the whole process; the front ends hold it through a shared pointer in
// their settings (null: no audit trail) and any thread may call it. Lines are written whole and
// one at a time. A line that cannot be written is lost; the loss is reported through the
// `report` callback at most once a minute, and the caller's work goes on as if nothing happened.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/render/outcome.h"

namespace mmlgw::audit {

// One connection of one client, as every event of it names it.
struct Party {
  std::string service;   // "ssh" or "telnet"
  std::string user;      // the login name given, also for a failed login
  std::string peer;      // "host:port", an IPv6 host in brackets
  uint64_t session = 0;  // NextSession() of the connection
};

enum class Outcome { kOk, kFailed, kRefused };

// Longest user name (and peer host) and command line kept; the rest is noted as its length.
inline constexpr size_t kMaxUserBytes = 256;
inline constexpr size_t kMaxCommandBytes = 64 * 1024;

// A number for a new connection, unique within the process, counting from 1.
uint64_t NextSession();

class AuditTrail {
 public:
  using Sink = std::function<std::expected<void, std::string>(std::string_view line)>;
  using Report = std::function<void(std::string_view error)>;
  using WallClock = std::function<std::chrono::system_clock::time_point()>;
  using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

  // `sink` gets each line, line feed included, and says whether it was written.
  AuditTrail(Sink sink, Report report, WallClock wall = std::chrono::system_clock::now,
             SteadyClock steady = std::chrono::steady_clock::now);

  // A password check: kOk, kFailed (with why), or kRefused (logged in, but turned away, e.g. by
  // the session limit).
  void Login(const Party& party, Outcome outcome, std::string_view reason = {});
  // One typed line and how it ended. `line` is the operator's text as typed, made safe here. A
  // line the operator stopped is failed with the reason "interrupted".
  void Command(const Party& party, std::string_view line, const mmlp::CommandOutcome& outcome,
               std::chrono::steady_clock::duration took);
  // The operator left with "quit" or "exit".
  void Logout(const Party& party);
  // The session ended any other way (the client went away, Ctrl-D, the gateway stops).
  void Drop(const Party& party, std::string_view reason);

  static constexpr std::chrono::minutes kReportInterval{1};

 private:
  void Emit(std::string line);

  const Sink sink_;
  const Report report_;
  const WallClock wall_;
  const SteadyClock steady_;
  std::mutex mu_;
  std::optional<std::chrono::steady_clock::time_point> lastReport_;
};

// The trail of `file`, rotated like the logs (`duration` hours, `count` files kept) and reporting
// lost lines in the system log; null when `file` is empty.
std::shared_ptr<AuditTrail> OpenAuditTrail(const std::string& file, int64_t duration,
                                           int64_t count);

// Splits "host:port" ("[v6]:port") into the bare host and the port; port 0 when there is none.
std::pair<std::string, int> SplitPeer(std::string_view peer);

}  // namespace mmlgw::audit
