// Admission of connections that are still logging in. Such connections cost the gateway a
// thread and a login deadline each while their clients need not be operators at all, so they
// have caps of their own, apart from the cap on logged-in sessions that each front end keeps:
// one in all and one per client address, in the spirit of OpenSSH's MaxStartups and
// PerSourceMaxStartups. A noisy address then fills only its own share, and operators who come
// from elsewhere still get in.
//
// Any thread may call. An Admission must outlive every Startup it hands out.
#pragma once

#include <chrono>
#include <expected>
#include <mutex>
#include <string>
#include <unordered_map>

namespace mmlgw::net {

struct AdmissionOptions {
  int maxStartups = 64;        // connections logging in, from everywhere; 0 or less: no cap
  int maxStartupsPerHost = 8;  // of those, from one address; 0 or less: no cap
};

class Admission {
 public:
  enum class Refusal { kTooManyStartups, kTooManyFromHost };

  // One connection's place among those logging in, held until Release() or destruction, which
  // the front end arranges for the moment the login has ended, either way.
  class Startup {
   public:
    Startup(Startup&& other) noexcept;
    Startup& operator=(Startup&& other) noexcept;
    Startup(const Startup&) = delete;
    Startup& operator=(const Startup&) = delete;
    ~Startup() { Release(); }

    void Release();

   private:
    friend class Admission;
    Startup(Admission* owner, std::string host) : owner_(owner), host_(std::move(host)) {}

    Admission* owner_ = nullptr;
    std::string host_;
  };

  explicit Admission(AdmissionOptions options) : options_(options) {}
  Admission(const Admission&) = delete;
  Admission& operator=(const Admission&) = delete;

  // A place for a new connection from `host` (net::HostText), or why there is none; the caller
  // closes such a connection at once.
  std::expected<Startup, Refusal> TryStart(const std::string& host);

  int starting() const;

 private:
  void Finish(const std::string& host);

  const AdmissionOptions options_;
  mutable std::mutex mu_;
  int starting_ = 0;
  std::unordered_map<std::string, int> perHost_;
};

// "too many connections logging in" / "too many connections logging in from this address".
const char* RefusalText(Admission::Refusal refusal);

// Says yes at most once per interval: lines about refused connections would otherwise come as
// fast as a flood sends them. Any thread may call.
class LogThrottle {
 public:
  explicit LogThrottle(std::chrono::steady_clock::duration interval = std::chrono::seconds(1))
      : interval_(interval) {}

  bool Allow();

 private:
  const std::chrono::steady_clock::duration interval_;
  std::mutex mu_;
  std::chrono::steady_clock::time_point last_{};
  bool used_ = false;
};

}  // namespace mmlgw::net
