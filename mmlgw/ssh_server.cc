#include "mmlgw/ssh_server.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <openssl/provider.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "lib/log/log.h"
#include "lib/metrics/metrics.h"
#include "lib/net/admission.h"
#include "lib/net/listen.h"
#include "lib/net/peer_address.h"
#include "lib/text/errno_text.h"
#include "mmlgw/host_key.h"
#include "mmlgw/shell_helper.h"
#include "mmlgw/ssh_connection.h"
#include "mmlgw/stop.h"

namespace mmlgw {
namespace {

std::expected<std::string, std::string> ReadWholeFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("open {}: {}", path, text::ErrnoText(errno)));
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string error = fmt::format("read {}: {}", path, text::ErrnoText(errno));
      close(fd);
      return std::unexpected(error);
    }
    text.append(buffer, n);
  }
  close(fd);
  return text;
}

constexpr std::chrono::milliseconds kMaxAcceptPause(1000);

// A provider stays active while a handle to it is held. Unloading ours before libssh's own
// clean-up at exit leaves nothing of it behind.
struct UnloadProvider {
  void operator()(OSSL_PROVIDER* provider) const { OSSL_PROVIDER_unload(provider); }
};
using ProviderHandle = std::unique_ptr<OSSL_PROVIDER, UnloadProvider>;

class LibsshServer : public SshServer {
 public:
  LibsshServer(ProviderHandle provider, ssh_bind bind, int listenFd, std::string listenHost,
               net::AdmissionOptions admission, ConnectionSettings settings)
      : provider_(std::move(provider)),
        bind_(bind),
        listenFd_(listenFd),
        listenHost_(std::move(listenHost)),
        admission_(std::make_shared<net::Admission>(admission)),
        settings_(std::make_shared<const ConnectionSettings>(std::move(settings))) {}
  ~LibsshServer() override {
    close(listenFd_);
    ssh_bind_free(bind_);
  }

  void StopAccepting() override { shutdown(listenFd_, SHUT_RDWR); }

  int AcceptLoop() override {
    std::chrono::milliseconds pause(0);
    for (;;) {
      sockaddr_storage peer{};
      socklen_t length = sizeof peer;
      const int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
      if (fd < 0) {
        const int error = errno;
        if (error == EINTR || error == ECONNABORTED) continue;  // the next client is unaffected
        const std::string text =
            fmt::format("accept tcp {}: {}", listenHost_, text::ErrnoText(error));
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
          // Out of descriptors or memory for a while: ending the service would turn a burst of
          // connections into an outage, so wait for connections to end and try again.
          pause = pause == std::chrono::milliseconds(0) ? std::chrono::milliseconds(5)
                                                        : std::min(pause * 2, kMaxAcceptPause);
          log::Errorf("Failed to Accept: {}; retrying in {}ms", text, pause.count());
          std::this_thread::sleep_for(pause);
          continue;
        }
        if (stop::Requested()) {
          // The listener was shut down for the stop, which ends the process once the shells
          // have said goodbye.
          for (;;) ::pause();
        }
        log::Fatal("Failed to Accept: ", text);
        return 5;
      }
      pause = std::chrono::milliseconds(0);
      // Refused before any SSH work, so that a flood of connections that never log in costs
      // neither a thread nor a key exchange, and cannot crowd out operators from elsewhere.
      auto startup = admission_->TryStart(net::HostText(peer));
      if (!startup) {
        metrics::Add("mmlgw_sessions_refused_total", {{"service", "ssh"}});
        if (refusalLog_.Allow()) {
          log::Errorf("Refused SSH connection from {}: {}", net::AddressText(peer),
                      net::RefusalText(startup.error()));
        }
        close(fd);
        continue;
      }
      ssh_session session = ssh_new();
      if (session == nullptr || ssh_bind_accept_fd(bind_, session, fd) != SSH_OK) {
        log::Error("Failed to handshake:", session ? ssh_get_error(bind_) : "out of memory");
        if (session != nullptr) ssh_free(session);
        close(fd);
        continue;
      }
      try {
        // Each connection keeps the admission alive: its thread may outlive this server when
        // the process ends.
        std::thread(
            [admission = admission_, settings = settings_](
                ssh_session s, int f, std::string address, net::Admission::Startup place) {
              handleSSHConnection(s, f, std::move(address), std::move(place), settings);
            },
            session, fd, net::AddressText(peer), std::move(*startup))
            .detach();
      } catch (const std::system_error& e) {
        // Out of threads (a process or cgroup limit) for a while: only this client is turned
        // away, the listener and the sessions that run go on. The failed std::thread has
        // already given back the startup place it was handed.
        log::Error("Failed to start the connection's thread:", e.what());
        ssh_free(session);  // closes the socket it was bound to
      }
    }
  }

 private:
  ProviderHandle provider_;
  ssh_bind bind_;
  int listenFd_;
  std::string listenHost_;
  std::shared_ptr<net::Admission> admission_;
  // Shared with each connection's thread, which may outlive this server when the process ends.
  std::shared_ptr<const ConnectionSettings> settings_;
  net::LogThrottle refusalLog_;
};

}  // namespace

std::expected<std::unique_ptr<SshServer>, int> SshServer::Create(
    const config::YamlConfig& config, std::shared_ptr<audit::AuditTrail> audit) {
  // A client that disconnects while we write, or a command that closes its input, must not end
  // the whole process.
  signal(SIGPIPE, SIG_IGN);
  // Activate OpenSSL's default provider for good before other tasks start: a task that loads
  // another provider first would otherwise leave the default inactive for a moment, and every
  // handshake in that moment fails ("PRNG error").
  ProviderHandle provider(OSSL_PROVIDER_load(nullptr, "default"));
  ssh_init();

  const auto keyText = ReadWholeFile(config.sshd.privateKey);
  if (!keyText) {
    log::Fatal("Failed to load private key:", keyText.error());
    return std::unexpected(2);
  }
  auto parsed = ParseHostKey(*keyText);
  if (!parsed) {
    log::Fatal("Failed to parse private key:", parsed.error());
    return std::unexpected(3);
  }
  ssh_key key = *parsed;
  ssh_bind bind = ssh_bind_new();
  if (bind == nullptr || ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, key) != SSH_OK) {
    log::Fatal("Failed to parse private key:",
               bind ? ssh_get_error(bind) : "ssh: cannot set up the server");
    ssh_key_free(key);
    if (bind != nullptr) ssh_bind_free(bind);
    return std::unexpected(3);
  }

  auto listening =
      net::ListenTcp(fmt::format("{}:{}", config.sshd.listenAddr, config.sshd.listenPort));
  if (!listening) {
    log::Fatal("Failed to Listen: ", listening.error());
    ssh_bind_free(bind);
    return std::unexpected(4);
  }
  return std::make_unique<LibsshServer>(
      std::move(provider), bind, *listening,
      fmt::format("{}:{}", config.sshd.listenAddr, config.sshd.listenPort),
      net::AdmissionOptions{.maxStartups = static_cast<int>(
                                std::clamp<int64_t>(config.sshd.maxStartups, INT32_MIN, INT32_MAX)),
                            .maxStartupsPerHost = static_cast<int>(std::clamp<int64_t>(
                                config.sshd.maxStartupsPerHost, INT32_MIN, INT32_MAX))},
      ConnectionSettings{.maxConnNum = config.sshd.maxConnNum,
                         .authType = config.sshd.authType,
                         .userName = config.sshd.userName,
                         .password = config.sshd.password,
                         .shell = {.tagNE = config.sshd.tagNE,
                                   .mmlHome = config.sshd.mmlHome,
                                   .httpUri = config.zafel.httpUri,
                                   .userAgent = config::GetDefaultUserAgent(),
                                   .historyDir = config.sshd.historyDir,
                                   .pager = config.sshd.pager,
                                   .ctrlCAbandonsLine = config.sshd.ctrlC == "line",
                                   .audit = std::move(audit),
                                   .dictionary = std::make_shared<DictionarySnapshot>()},
                         .execMode = config.sshd.execMode == "mml" ? ExecMode::kMml
                                                                   : ExecMode::kCommand});
}

}  // namespace mmlgw
