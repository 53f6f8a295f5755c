// The gateway's view of itself: the recorder behind lib/metrics (prometheus-cpp's core registry
// and text format, nothing of its HTTP server), the health rules, and the HTTP endpoint that
// serves both (GET /metrics, GET /healthz).
//
// Made once at start-up when metrics.listenPort is not 0; lives as long as the process. Any
// thread may call its methods.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/metrics/metrics.h"

namespace mmlgw::monitoring {

// The database must have answered the probe this recently for the gateway to be healthy.
inline constexpr std::chrono::seconds kDatabaseWindow{60};
// How often the probe asks the database.
inline constexpr std::chrono::seconds kProbeInterval{10};

// Healthy while the SSH listener runs and the last database probe, no older than
// kDatabaseWindow, was answered.
class Health {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit Health(Clock clock = std::chrono::steady_clock::now) : clock_(std::move(clock)) {}

  void SetSshListening(bool listening) { sshListening_ = listening; }
  void DatabaseProbed(bool answered);
  bool Healthy() const;
  // Why not, for the body of a 503; empty when healthy.
  std::string Problem() const;

 private:
  const Clock clock_;
  std::atomic<bool> sshListening_{false};
  mutable std::mutex mu_;
  std::optional<std::chrono::steady_clock::time_point> lastAnswer_;
  bool lastProbeAnswered_ = false;
};

// Figures read at each scrape rather than counted as they happen.
struct Gauges {
  std::function<int64_t()> sshSessions;
  std::function<int64_t()> telnetSessions;
};

class Recorder;

class Monitoring {
 public:
  // Installs the recorder behind lib/metrics and opens the listener at "addr:port"; the error
  // is the listener's.
  static std::expected<std::unique_ptr<Monitoring>, std::string> Start(
      const std::string& listenAddr, uint16_t listenPort, Gauges gauges);
  ~Monitoring();

  Health& health() { return health_; }

  // Serves the endpoint and probes the database, each on a thread of its own; returns at once.
  // `ping` asks the database something cheap, every `probeInterval` (metrics.probeInterval).
  void Run(std::function<bool()> ping, std::chrono::milliseconds probeInterval);

  // The text of /metrics: Prometheus text format 0.0.4.
  std::string Exposition();

 private:
  Monitoring() = default;
  std::unique_ptr<Recorder> recorder_;
  Gauges gauges_;
  Health health_;
  struct Server;
  std::unique_ptr<Server> server_;
};

// The recorder on its own, for tests of what the code counts.
std::unique_ptr<metrics::Recorder> NewPrometheusRecorder();
std::string Expose(metrics::Recorder& recorder);

}  // namespace mmlgw::monitoring
