#include "mmlgw/monitoring/monitoring.h"

#include <fmt/format.h>
#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <map>
#include <thread>
#include <variant>
#include <vector>

#include "lib/global/version.h"
#include "lib/log/log.h"
#include "lib/net/http_get.h"

namespace mmlgw::monitoring {

void Health::DatabaseProbed(bool answered) {
  std::lock_guard lock(mu_);
  lastProbeAnswered_ = answered;
  if (answered) lastAnswer_ = clock_();
}

bool Health::Healthy() const { return Problem().empty(); }

std::string Health::Problem() const {
  if (!sshListening_) return "the SSH listener does not run";
  std::lock_guard lock(mu_);
  if (!lastProbeAnswered_ || !lastAnswer_ || clock_() - *lastAnswer_ > kDatabaseWindow) {
    return "the database has not answered within the last minute";
  }
  return "";
}

namespace {

using Families =
    std::variant<prometheus::Family<prometheus::Counter>*, prometheus::Family<prometheus::Gauge>*,
                 prometheus::Family<prometheus::Histogram>*>;

// Seconds: from a quick local answer to the API's five-minute limit.
const prometheus::Histogram::BucketBoundaries kSeconds = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5,
                                                          1,     2.5,  5,     10,   30,  60,   300};

}  // namespace

// Every family is made here, before the recorder is installed; afterwards the map is only read,
// and prometheus-cpp's families and metrics are thread-safe themselves.
class Recorder final : public metrics::Recorder {
 public:
  Recorder() {
    Counter("mmlgw_sessions_refused_total",
            "Connections and logins turned away by a connection or session limit, by service.");
    Gauge("mmlgw_sessions_open", "Logged-in sessions now, by service.");
    Counter("mmlgw_logins_total", "Password checks by service and outcome (ok, failed, refused).");
    Counter("mmlgw_mml_commands_total", "Typed command lines by outcome (ok, failed).");
    Histogram("mmlgw_mml_command_duration_seconds", "Time to carry out a typed command line.");
    Counter("mmlgw_api_requests_total",
            "Calls to the management API by status class (2xx .. 5xx, error: no answer).");
    Histogram("mmlgw_api_request_duration_seconds", "Time of a call to the management API.");
    Counter("mmlgw_db_operations_total", "Database operations carried out.");
    Counter("mmlgw_db_errors_total", "Database operations that failed.");
    Counter("mmlgw_local_commands_total", "Local shell commands started for MML commands.");
    Counter("mmlgw_snmp_requests_total", "SNMP requests by version and outcome.");
    Counter("mmlgw_notifications_total", "SNMP notifications by outcome (sent, failed).");
    Gauge("mmlgw_build_info", "Always 1; the labels name the build.");
    Add("mmlgw_build_info", {{"version", global::Version}}, 1);
  }

  void Add(std::string_view name, metrics::Labels labels, double by) override {
    const auto it = families_.find(name);
    if (it == families_.end()) return;
    const prometheus::Labels map = ToMap(labels);
    if (auto* counter = std::get_if<prometheus::Family<prometheus::Counter>*>(&it->second)) {
      (*counter)->Add(map).Increment(by);
    } else if (auto* gauge = std::get_if<prometheus::Family<prometheus::Gauge>*>(&it->second)) {
      (*gauge)->Add(map).Increment(by);
    }
  }

  void Observe(std::string_view name, metrics::Labels labels, double value) override {
    const auto it = families_.find(name);
    if (it == families_.end()) return;
    if (auto* h = std::get_if<prometheus::Family<prometheus::Histogram>*>(&it->second)) {
      (*h)->Add(ToMap(labels), kSeconds).Observe(value);
    }
  }

  void Set(std::string_view name, metrics::Labels labels, double value) {
    const auto it = families_.find(name);
    if (it == families_.end()) return;
    if (auto* gauge = std::get_if<prometheus::Family<prometheus::Gauge>*>(&it->second)) {
      (*gauge)->Add(ToMap(labels)).Set(value);
    }
  }

  std::string Text() { return prometheus::TextSerializer().Serialize(registry_.Collect()); }

 private:
  static prometheus::Labels ToMap(metrics::Labels labels) {
    prometheus::Labels map;
    for (const auto& [key, value] : labels) map.emplace(key, value);
    return map;
  }

  void Counter(const char* name, const char* help) {
    families_.emplace(name, &prometheus::BuildCounter().Name(name).Help(help).Register(registry_));
  }
  void Gauge(const char* name, const char* help) {
    families_.emplace(name, &prometheus::BuildGauge().Name(name).Help(help).Register(registry_));
  }
  void Histogram(const char* name, const char* help) {
    auto& family = prometheus::BuildHistogram().Name(name).Help(help).Register(registry_);
    family.Add({}, kSeconds);  // shown from the start, at zero
    families_.emplace(name, &family);
  }

  prometheus::Registry registry_;
  std::map<std::string, Families, std::less<>> families_;
};

std::unique_ptr<metrics::Recorder> NewPrometheusRecorder() { return std::make_unique<Recorder>(); }

std::string Expose(metrics::Recorder& recorder) { return static_cast<Recorder&>(recorder).Text(); }

struct Monitoring::Server {
  std::unique_ptr<net::HttpGetServer> http;
};

Monitoring::~Monitoring() = default;

std::expected<std::unique_ptr<Monitoring>, std::string> Monitoring::Start(
    const std::string& listenAddr, uint16_t listenPort, Gauges gauges) {
  std::unique_ptr<Monitoring> m(new Monitoring());
  m->recorder_ = std::make_unique<Recorder>();
  m->gauges_ = std::move(gauges);
  Monitoring* self = m.get();
  auto http = net::HttpGetServer::Listen(
      {.hostPort = fmt::format("{}:{}", listenAddr, listenPort)},
      [self](std::string_view path) -> net::HttpGetAnswer {
        if (path == "/metrics") {
          return {.status = 200,
                  .contentType = "text/plain; version=0.0.4; charset=utf-8",
                  .body = self->Exposition()};
        }
        if (path == "/healthz") {
          const std::string problem = self->health_.Problem();
          if (problem.empty()) return {.status = 200, .contentType = "text/plain", .body = "ok\n"};
          return {.status = 503, .contentType = "text/plain", .body = problem + "\n"};
        }
        return {.status = 404, .contentType = "text/plain", .body = "Not Found\n"};
      });
  if (!http) return std::unexpected(http.error());
  m->server_ = std::make_unique<Server>();
  m->server_->http = std::move(*http);
  metrics::Install(m->recorder_.get());
  return m;
}

std::string Monitoring::Exposition() {
  if (gauges_.sshSessions) {
    recorder_->Set("mmlgw_sessions_open", {{"service", "ssh"}},
                   static_cast<double>(gauges_.sshSessions()));
  }
  if (gauges_.telnetSessions) {
    recorder_->Set("mmlgw_sessions_open", {{"service", "telnet"}},
                   static_cast<double>(gauges_.telnetSessions()));
  }
  return recorder_->Text();
}

void Monitoring::Run(std::function<bool()> ping, std::chrono::milliseconds interval) {
  net::HttpGetServer* http = server_->http.get();
  std::thread([http] { http->Serve(); }).detach();
  std::thread([this, ping = std::move(ping), interval] {
    for (;;) {
      health_.DatabaseProbed(ping());
      std::this_thread::sleep_for(interval);
    }
  }).detach();
}

}  // namespace mmlgw::monitoring
