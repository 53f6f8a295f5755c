#include "mmlgw/ssh/ssh_server.h"

#include <fmt/format.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <openssl/provider.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "lib/file/file_io.h"
#include "lib/log/log.h"
#include "lib/net/admission.h"
#include "lib/net/peer_address.h"
#include "lib/net/tcp_server.h"
#include "lib/text/errno_text.h"
#include "mmlgw/login.h"
#include "mmlgw/shell/shell_helper.h"
#include "mmlgw/ssh/host_key.h"
#include "mmlgw/ssh/ssh_connection.h"
#include "mmlgw/stop.h"

namespace mmlgw {
namespace {

std::expected<std::string, std::string> ReadKeyFile(const std::string& path) {
  auto contents = file::ReadWholeFile(path);
  if (!contents) {
    const char* step = contents.error().step == file::ReadError::Step::kOpen ? "open" : "read";
    return std::unexpected(
        fmt::format("{} {}: {}", step, path, text::ErrnoText(contents.error().err)));
  }
  return *std::move(contents);
}

// A provider stays active while a handle to it is held. Unloading ours before libssh's own
// clean-up at exit leaves nothing of it behind.
struct UnloadProvider {
  void operator()(OSSL_PROVIDER* provider) const { OSSL_PROVIDER_unload(provider); }
};
using ProviderHandle = std::unique_ptr<OSSL_PROVIDER, UnloadProvider>;

// The host key's side of every connection. Shared with the connections' threads, which set up
// their sessions from it and may outlive the server when the process ends; one at a time, as
// libssh keeps the last error in the bind.
class Bind {
 public:
  explicit Bind(ssh_bind bind) : bind_(bind) {}
  ~Bind() { ssh_bind_free(bind_); }
  Bind(const Bind&) = delete;
  Bind& operator=(const Bind&) = delete;

  // A libssh session on the accepted socket `fd`, or null after logging why; the socket is then
  // still the caller's to close.
  ssh_session Accept(int fd) {
    std::lock_guard lock(mu_);
    ssh_session session = ssh_new();
    if (session == nullptr || ssh_bind_accept_fd(bind_, session, fd) != SSH_OK) {
      log::Error("Failed to handshake:", session ? ssh_get_error(bind_) : "out of memory");
      if (session != nullptr) ssh_free(session);
      return nullptr;
    }
    return session;
  }

 private:
  std::mutex mu_;
  ssh_bind bind_;
};

class LibsshServer : public SshServer {
 public:
  LibsshServer(ProviderHandle provider, std::shared_ptr<Bind> bind, std::string listenHost,
               net::AdmissionOptions admission, ConnectionSettings settings)
      : provider_(std::move(provider)),
        // Shared with each connection's thread, which may outlive this server when the process
        // ends.
        settings_(std::make_shared<const ConnectionSettings>(std::move(settings))),
        server_({.hostPort = listenHost, .admission = admission},
                {.serve =
                     [bind = std::move(bind), settings = settings_](net::Accepted connection) {
                       ssh_session session = bind->Accept(connection.fd);
                       if (session == nullptr) {
                         close(connection.fd);
                         return;
                       }
                       handleSSHConnection(session, connection.fd,
                                           net::AddressText(connection.peer),
                                           std::move(connection.startup), settings);
                     },
                 // Refused before any SSH work, so that a flood of connections that never log in
                 // costs neither a thread nor a key exchange, and cannot crowd out operators from
                 // elsewhere.
                 .refused = login::NoteRefusals("ssh", "SSH"),
                 .acceptFailed = [listenHost](const net::AcceptFailure& failure) {
                   const std::string text =
                       fmt::format("accept tcp {}: {}", listenHost, text::ErrnoText(failure.error));
                   if (failure.transient) {
                     // Out of descriptors or memory for a while: ending the service would turn a
                     // burst of connections into an outage, so wait for connections to end.
                     log::Errorf("Failed to Accept: {}; retrying in {}ms", text,
                                 failure.pause.count());
                     return true;
                   }
                   if (!stop::Requested()) log::Fatal("Failed to Accept: ", text);
                   return false;
                 },
                 .noThread = [](const std::system_error& e) {
                   // Out of threads (a process or cgroup limit) for a while: only this client is
                   // turned away, the listener and the sessions that run go on.
                   log::Error("Failed to start the connection's thread:", e.what());
                 }}) {}

  std::expected<void, std::string> Listen() { return server_.Start(); }

  void StopAccepting() override { server_.Stop(); }

  int AcceptLoop() override {
    if (server_.Serve() || stop::Requested()) {
      // The listener was shut down for the stop, which ends the process once the shells have
      // said goodbye.
      for (;;) ::pause();
    }
    return 5;
  }

 private:
  ProviderHandle provider_;
  const std::shared_ptr<const ConnectionSettings> settings_;
  net::TcpServer server_;
};

}  // namespace

std::expected<std::unique_ptr<SshServer>, int> SshServer::Create(
    const config::YamlConfig& config, const mmlp::Engine& commands,
    const dborm::Client& database, std::shared_ptr<audit::AuditTrail> audit) {
  // A client that disconnects while we write, or a command that closes its input, must not end
  // the whole process.
  signal(SIGPIPE, SIG_IGN);
  // Activate OpenSSL's default provider for good before other tasks start: a task that loads
  // another provider first would otherwise leave the default inactive for a moment, and every
  // handshake in that moment fails ("PRNG error").
  ProviderHandle provider(OSSL_PROVIDER_load(nullptr, "default"));
  ssh_init();

  const auto keyText = ReadKeyFile(config.sshd.privateKey);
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

  const std::string listenHost = fmt::format("{}:{}", config.sshd.listenAddr, config.sshd.listenPort);
  auto server = std::make_unique<LibsshServer>(
      std::move(provider), std::make_shared<Bind>(bind), listenHost,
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
                                   .dictionary = std::make_shared<DictionarySnapshot>(
                                       DictionarySnapshot::DatabaseRows(database)),
                                   .commands = &commands,
                                   .database = &database},
                         .execMode = config.sshd.execMode == "mml" ? ExecMode::kMml
                                                                   : ExecMode::kCommand,
                         .loginGraceTime = config::MillisecondsOr(config.sshd.loginGraceTime,
                                                                  kLoginGraceTime)});
  if (auto listening = server->Listen(); !listening) {
    log::Fatal("Failed to Listen: ", listening.error());
    return std::unexpected(4);
  }
  return server;
}

}  // namespace mmlgw
