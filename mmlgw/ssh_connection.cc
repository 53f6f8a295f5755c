#include "mmlgw/ssh_connection.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <libssh/callbacks.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <optional>
#include <thread>

#include "lib/dborm/dborm.h"
#include "lib/global/test_override.h"
#include "lib/log/log.h"
#include "lib/metrics/metrics.h"
#include "lib/run/run.h"
#include "lib/text/errno_text.h"
#include "lib/text/trim.h"
#include "mmlgw/config/password.h"
#include "mmlgw/ssh_shell.h"
#include "mmlgw/stop.h"

namespace mmlgw {
namespace {

// Constant-time comparison (for equal lengths), so that timing does not reveal how much of a
// name matched.
bool SameBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The access token of a connection. libssh offers no public way to read the SSH session
// identifier, so every connection gets a random value of the same size instead.
std::string NewAccessToken() {
  std::array<unsigned char, 32> bytes{};
  size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n > 0) filled += static_cast<size_t>(n);
  }
  std::string hex;
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

using Clock = std::chrono::steady_clock;

int MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

class Connection : public ShellChannel {
 public:
  Connection(ssh_session session, int fd, std::string remoteAddr, net::Admission::Startup startup,
             std::shared_ptr<const ConnectionSettings> settings)
      : session_(session),
        fd_(fd),
        remoteAddr_(std::move(remoteAddr)),
        startup_(std::move(startup)),
        settings_(std::move(settings)) {
    serverCallbacks_.userdata = this;
    serverCallbacks_.auth_password_function = OnAuthPassword;
    serverCallbacks_.auth_pubkey_function = OnAuthPubkey;
    serverCallbacks_.channel_open_request_session_function = OnChannelOpen;
    ssh_callbacks_init(&serverCallbacks_);
    channelCallbacks_.userdata = this;
    channelCallbacks_.channel_pty_request_function = OnPtyRequest;
    channelCallbacks_.channel_shell_request_function = OnShellRequest;
    channelCallbacks_.channel_exec_request_function = OnExecRequest;
    channelCallbacks_.channel_pty_window_change_function = OnWindowChange;
    channelCallbacks_.channel_eof_function = OnChannelEof;
    channelCallbacks_.channel_close_function = OnChannelClose;
    ssh_callbacks_init(&channelCallbacks_);
  }

  ~Connection() override {
    if (event_ != nullptr) {
      ssh_event_remove_session(event_, session_);
      ssh_event_free(event_);
    }
    ssh_disconnect(session_);  // frees the channel too
    ssh_free(session_);
  }

  void Run() {
    // A shell writes the echo, the answer and the prompt as separate packets; with Nagle's
    // algorithm each one after the first waits for the client's delayed ACK, about 40 ms a line.
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (!Login()) return;
    log::Infof("SSH connect accepted，client version：{}，user：{}", ssh_get_clientbanner(session_),
               user_);
    ServeChannels();
  }

  // ShellChannel
  std::expected<Input, std::string> Read() override {
    for (;;) {
      if (stop::Requested()) {
        IgnoreStop();
        return Input{"", true, true};
      }
      if (sizeChanged_) {
        sizeChanged_ = false;
        return Input{};
      }
      std::array<char, 4096> buffer;
      const int n = ssh_channel_read_nonblocking(channel_, buffer.data(), buffer.size(), 0);
      if (n > 0) return Input{std::string(buffer.data(), n), false};
      if (n == SSH_EOF || remoteClosed_ || !Connected()) return Input{"", true};
      if (n == SSH_ERROR) return std::unexpected(std::string(ssh_get_error(session_)));
      Pump(-1);
    }
  }

  void Write(std::string_view bytes) override {
    if (!bytes.empty()) ssh_channel_write(channel_, bytes.data(), bytes.size());
  }

  bool WaitReadable(int fd) override {
    if (remoteClosed_ || !Connected()) return false;
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 0) > 0) {
      // A command writing without pause must not keep the client's close from being seen.
      Pump(0);
      return !remoteClosed_ && Connected();
    }
    ssh_event_add_fd(event_, fd, POLLIN, OnPipeEvent, nullptr);
    while (!remoteClosed_ && Connected() && !stop::Requested() && poll(&ready, 1, 0) <= 0) {
      Pump(-1);
    }
    ssh_event_remove_fd(event_, fd);
    if (stop::Requested()) {
      IgnoreStop();
      return false;  // the command is ended as if the operator had left
    }
    return !remoteClosed_ && Connected();
  }

  int Width() const override { return width_; }
  int Height() const override { return height_; }

 private:
  bool Connected() { return ssh_is_connected(session_) != 0; }

  // Waits up to `timeoutMs` (-1: no limit) for traffic and handles it; the callbacks run inside.
  void Pump(int timeoutMs) { ssh_event_dopoll(event_, timeoutMs); }

  // Once the stop has been seen, its descriptor (readable for good) would turn every later wait,
  // such as the one for the client's close, into a busy loop.
  void IgnoreStop() {
    if (!stopSeen_) ssh_event_remove_fd(event_, stop::Fd());
    stopSeen_ = true;
  }

  // The SSH handshake and the login, within the grace time. libssh has no such limit of its own,
  // so the deadline bounds every wait of this thread for the client; no second thread is needed
  // to watch the clock.
  bool Login() {
    // Read once: the environment does not change while the gateway runs.
    static const std::chrono::milliseconds graceTime =
        global::TestDuration("MMLGW_TEST_SSH_LOGIN_GRACE_MS", kLoginGraceTime);
    const auto deadline = Clock::now() + graceTime;
    const bool loggedIn = Authenticate(deadline);
    startup_.Release();
    return loggedIn;
  }

  bool Authenticate(Clock::time_point deadline) {
    ssh_set_server_callbacks(session_, &serverCallbacks_);
    // Public keys are listed too, as clients expect from this gateway, but OnAuthPubkey refuses
    // every one: logins are by password.
    ssh_set_auth_methods(session_, SSH_AUTH_METHOD_PUBLICKEY | SSH_AUTH_METHOD_PASSWORD);
    if (const auto error = KeyExchange(deadline)) {
      log::Error("Failed to handshake:", *error);
      return false;
    }
    event_ = ssh_event_new();
    if (event_ == nullptr || ssh_event_add_session(event_, session_) != SSH_OK) {
      log::Error("Failed to handshake:", "cannot poll the session");
      return false;
    }
    // Every wait for the client ends at once when the gateway stops.
    ssh_event_add_fd(event_, stop::Fd(), POLLIN, OnPipeEvent, nullptr);
    bool expired = false;
    while (!authenticated_ && authFailures_ < kMaxAuthTries && Connected() &&
           !stop::Requested()) {
      if (Clock::now() >= deadline) {
        expired = true;
        break;
      }
      Pump(std::min(1000, MillisecondsUntil(deadline)));
    }
    if (authenticated_ && Connected()) return true;
    std::string error;
    if (expired) {
      error = "login grace time exceeded";
    } else if (authFailures_ >= kMaxAuthTries) {
      error = "too many authentication failures";
    } else {
      error = ssh_get_error(session_);
      if (error.empty()) error = "connection closed by the client";
    }
    log::Error("Failed to handshake:", error);
    return false;
  }

  // The key exchange, step by step without blocking, so that a client that stays silent or
  // sends slowly is waited for only until `deadline`. The error text when it fails.
  std::optional<std::string> KeyExchange(Clock::time_point deadline) {
    ssh_set_blocking(session_, 0);
    int rc;
    while ((rc = ssh_handle_key_exchange(session_)) == SSH_AGAIN) {
      const int left = MillisecondsUntil(deadline);
      if (left == 0) return "login grace time exceeded";
      // Output libssh could not send yet goes out when the socket can take it.
      short events = POLLIN;
      if (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) events |= POLLOUT;
      pollfd p{fd_, events, 0};
      if (poll(&p, 1, left) < 0 && errno != EINTR) return text::ErrnoText(errno);
    }
    ssh_set_blocking(session_, 1);
    if (rc != SSH_OK) return std::string(ssh_get_error(session_));
    return std::nullopt;
  }

  void ServeChannels() {
    while (Connected() && !stop::Requested()) {
      if (channel_ != nullptr && !admitted_ && !Admit()) return;
      if (channel_ != nullptr && (pendingExec_ || pendingShell_)) {
        handleSSHChannel();
        return;
      }
      if (channel_ != nullptr && remoteClosed_) DropChannel();
      Pump(-1);
    }
    if (auto* trail = Audit()) {
      trail->Drop(Party(), stop::Requested() ? "the gateway stops" : "no shell or command run");
    }
    if (admitted_) closeConnection();  // the client left without running anything
  }

  // Takes the new session channel under the session limit, or refuses it and disconnects.
  bool Admit() {
    const int64_t limit = settings_->maxConnNum;
    if (Sessions().TryAdmit(limit)) {
      admitted_ = true;
      released_ = false;
      return true;
    }
    log::Error("Maximum number of connections exceeded");
    metrics::Add("mmlgw_sessions_refused_total", {{"service", "ssh"}});
    metrics::Add("mmlgw_logins_total", {{"service", "ssh"}, {"outcome", "refused"}});
    if (auto* trail = Audit()) {
      trail->Login(Party(), audit::Outcome::kRefused,
                   fmt::format("connection limit reached (limit={})", limit));
    }
    Write(fmt::format("Connection limit reached (limit={}). Try again later.\r\n", limit));
    EndChannel(std::nullopt);
    Disconnect();
    return false;
  }

  // A channel the client closed before asking for a terminal or a command.
  void DropChannel() {
    ssh_channel_close(channel_);
    ssh_channel_free(channel_);
    channel_ = nullptr;
    if (admitted_) {
      Sessions().Release(nullptr);
      admitted_ = false;
    }
    pty_ = false;
    pendingShell_ = false;
    batchShell_ = false;
    pendingExec_.reset();
    remoteEof_ = remoteClosed_ = false;
  }

  // Runs what the channel asked for, then ends the channel and the connection.
  void handleSSHChannel() {
    if (settings_->execMode == ExecMode::kMml && (pendingExec_ || batchShell_)) {
      const ShellPeer peer{user_, remoteAddr_, NewAccessToken(), auditSession_};
      std::optional<std::string_view> text;
      if (pendingExec_) text = *pendingExec_;
      const int status = runMmlBatch(peer, *this, settings_->shell, text);
      if (auto* trail = Audit()) trail->Logout(Party());
      EndChannel(status);
      closeConnection();
      return;
    }
    if (pendingExec_) {
      const std::string command(text::TrimAsciiRight(*pendingExec_));
      log::Trace("command:", command);
      const auto started = Clock::now();
      const int status = RunCommand(command);
      const auto took = Clock::now() - started;
      metrics::Add("mmlgw_mml_commands_total", {{"outcome", status == 0 ? "ok" : "failed"}});
      metrics::ObserveSeconds("mmlgw_mml_command_duration_seconds", {}, took);
      if (auto* trail = Audit()) {
        trail->Command(Party(), command,
                       {.failed = status != 0, .httpStatus = 0, .retCode = std::nullopt},
                       took);
        trail->Logout(Party());
      }
      EndChannel(status);
      closeConnection();
      return;
    }
    const ShellPeer peer{user_, remoteAddr_, NewAccessToken(), auditSession_};
    handleSSHShell(peer, *this, settings_->shell);
    EndChannel(0);
    closeConnection();
    log::Info("Channel closed");
  }

  // Sends the exit status (when given), EOF and close, then waits briefly for the client's
  // close: disconnecting at once makes the OpenSSH client sometimes miss the exit status.
  void EndChannel(std::optional<int> status) {
    if (!remoteClosed_) {
      if (status) ssh_channel_request_send_exit_status(channel_, *status);
      ssh_channel_send_eof(channel_);
    }
    ssh_channel_close(channel_);
    const auto deadline = Clock::now() + kCloseWait;
    while (!remoteClosed_ && Connected() && Clock::now() < deadline) {
      Pump(MillisecondsUntil(deadline));
    }
  }

  void closeConnection() {
    if (admitted_ && !released_) {
      released_ = true;
      Sessions().Release(session_);
      channel_ = nullptr;  // freed with the connection
    } else {
      Disconnect();
    }
  }

  // Closes the connection; libssh frees its channels with it.
  void Disconnect() {
    ssh_disconnect(session_);
    channel_ = nullptr;
  }

  // Runs "cmd /C command" with the channel as its standard streams; returns its exit status
  // (127 when it cannot be started, 128 + the signal number when a signal ended it).
  int RunCommand(const std::string& command) {
    auto child = run::Spawn(
        {.argv = {"cmd", "/C", command}, .workDir = {}, .pipeStdin = true, .mergeStderr = false});
    if (!child) {
      const run::SpawnError& e = child.error();
      if (e.step == run::SpawnError::Step::kPipe) return CommandFailed(text::ErrnoText(e.err));
      return CommandFailed(fmt::format("exec: \"cmd\": {}", text::ErrnoText(e.err)));
    }
    if (!Relay(*child)) {
      // The client left: nobody reads the output any more, so the program and whatever it
      // started end now rather than holding the session slot until they finish on their own.
      child->EndGroup();
      return CommandFailed("the client left; its process group was ended", 128 + SIGTERM);
    }
    const int wstatus = child->Wait();
    if (WIFSIGNALED(wstatus)) {
      return CommandFailed(fmt::format("signal: {}", strsignal(WTERMSIG(wstatus))),
                           128 + WTERMSIG(wstatus));
    }
    const int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1;
    if (status != 0) CommandFailed(fmt::format("exit status {}", status), status);
    return status;
  }

  int CommandFailed(const std::string& error, int status = 127) {
    log::Error("Failed to run command:", error);
    return status;
  }

  static int OnPipeEvent(socket_t, int, void*) { return 0; }  // read after the poll returns

  // Copies the channel's data to the program's standard input and the program's output and
  // error output to the channel, until both outputs end (true) or the client goes away (false).
  // Closes the child's pipes.
  bool Relay(run::Child& child) {
    const int toChild = child.stdinFd(), fromChild = child.stdoutFd();
    const int errFromChild = child.stderrFd();
    for (int fd : {toChild, fromChild, errFromChild}) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    struct Output {
      int fd;
      bool stderrStream;
    };
    std::vector<Output> outputs{{fromChild, false}, {errFromChild, true}};
    for (const Output& o : outputs) ssh_event_add_fd(event_, o.fd, POLLIN, OnPipeEvent, nullptr);
    bool stdinOpen = true;
    std::string pendingInput;  // read from the channel, not yet taken by the program
    std::array<char, 16384> buffer;
    auto closeStdin = [&] {
      if (stdinOpen) child.CloseStdin();
      stdinOpen = false;
      pendingInput.clear();
    };
    while (!outputs.empty() && Connected() && !remoteClosed_) {
      for (auto it = outputs.begin(); it != outputs.end();) {
        const ssize_t n = read(it->fd, buffer.data(), buffer.size());
        if (n > 0) {
          if (it->stderrStream) {
            ssh_channel_write_stderr(channel_, buffer.data(), n);
          } else {
            ssh_channel_write(channel_, buffer.data(), n);
          }
        }
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
          ssh_event_remove_fd(event_, it->fd);
          it = outputs.erase(it);
        } else {
          ++it;
        }
      }
      if (stdinOpen && pendingInput.empty()) {
        const int n = ssh_channel_read_nonblocking(channel_, buffer.data(), buffer.size(), 0);
        if (n > 0) {
          pendingInput.assign(buffer.data(), n);
        } else if (n == SSH_EOF || n == SSH_ERROR || remoteClosed_) {
          closeStdin();
        }
      }
      if (stdinOpen && !pendingInput.empty()) {
        const ssize_t n = write(toChild, pendingInput.data(), pendingInput.size());
        if (n > 0) {
          pendingInput.erase(0, n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
          closeStdin();  // the program closed its input
        }
      }
      if (outputs.empty()) break;
      // While the program does not take its input, look again soon rather than wait for traffic.
      Pump(pendingInput.empty() ? -1 : 20);
    }
    const bool ended = outputs.empty();
    for (const Output& o : outputs) ssh_event_remove_fd(event_, o.fd);
    child.CloseOutputs();
    closeStdin();
    return ended;
  }

  audit::AuditTrail* Audit() const { return settings_->shell.audit.get(); }
  audit::Party Party() const {
    return {.service = "ssh", .user = user_, .peer = remoteAddr_, .session = auditSession_};
  }

  // libssh callbacks; they only record what happened, the work is done after the poll.
  static Connection& Self(void* userdata) { return *static_cast<Connection*>(userdata); }

  static int OnAuthPassword(ssh_session, const char* user, const char* password, void* userdata) {
    Connection& c = Self(userdata);
    const auto answerAt = Clock::now() + kFailedLoginDelay;
    if (handleAuth(*c.settings_, user, password)) {
      c.user_ = user;
      c.authenticated_ = true;
      metrics::Add("mmlgw_logins_total", {{"service", "ssh"}, {"outcome", "ok"}});
      if (auto* trail = c.Audit()) trail->Login(c.Party(), audit::Outcome::kOk);
      return SSH_AUTH_SUCCESS;
    }
    ++c.authFailures_;
    metrics::Add("mmlgw_logins_total", {{"service", "ssh"}, {"outcome", "failed"}});
    if (auto* trail = c.Audit()) {
      audit::Party party = c.Party();
      party.user = user;
      trail->Login(party, audit::Outcome::kFailed, "wrong user name or password");
    }
    std::this_thread::sleep_until(answerAt);
    return SSH_AUTH_DENIED;
  }

  // Logins are by password only. A refused key is not a failed try: OpenSSH offers every key it
  // has before asking for the password, and those must not use up the password tries.
  static int OnAuthPubkey(ssh_session, const char*, ssh_key, char, void*) {
    return SSH_AUTH_DENIED;
  }

  static ssh_channel OnChannelOpen(ssh_session session, void* userdata) {
    Connection& c = Self(userdata);
    if (!c.authenticated_ || c.channel_ != nullptr) return nullptr;  // one session at a time
    c.channel_ = ssh_channel_new(session);
    if (c.channel_ == nullptr) {
      log::Error("Failed to handshake:", ssh_get_error(session));
      return nullptr;
    }
    ssh_set_channel_callbacks(c.channel_, &c.channelCallbacks_);
    return c.channel_;
  }

  static int OnPtyRequest(ssh_session, ssh_channel, const char*, int width, int height, int, int,
                          void* userdata) {
    Connection& c = Self(userdata);
    if (c.pty_ || c.pendingExec_ || c.batchShell_) return -1;
    log::Info("A pty-req processing...");
    c.pty_ = true;
    c.pendingShell_ = true;
    if (width > 0) c.width_ = width;
    if (height > 0) c.height_ = height;
    return 0;
  }

  // The shell already runs once a terminal was asked for. A shell without a terminal reads MML
  // lines in MML exec mode and is refused otherwise.
  static int OnShellRequest(ssh_session, ssh_channel, void* userdata) {
    Connection& c = Self(userdata);
    if (c.pty_) return 0;
    if (c.settings_->execMode != ExecMode::kMml || c.pendingExec_ || c.batchShell_) return -1;
    c.batchShell_ = true;
    c.pendingShell_ = true;
    return 0;
  }

  static int OnExecRequest(ssh_session, ssh_channel, const char* command, void* userdata) {
    Connection& c = Self(userdata);
    if (c.pty_ || c.pendingExec_ || c.batchShell_) return -1;
    c.pendingExec_ = command;
    return 0;
  }

  static int OnWindowChange(ssh_session, ssh_channel, int width, int height, int, int,
                            void* userdata) {
    Connection& c = Self(userdata);
    if (width > 0) c.width_ = width;
    if (height > 0) c.height_ = height;
    c.sizeChanged_ = true;
    return 0;
  }

  static void OnChannelEof(ssh_session, ssh_channel, void* userdata) {
    Self(userdata).remoteEof_ = true;
  }

  static void OnChannelClose(ssh_session, ssh_channel, void* userdata) {
    Self(userdata).remoteClosed_ = true;
  }

  ssh_session session_;
  int fd_;
  std::string remoteAddr_;
  net::Admission::Startup startup_;
  const std::shared_ptr<const ConnectionSettings> settings_;
  ssh_event event_ = nullptr;
  ssh_server_callbacks_struct serverCallbacks_{};
  ssh_channel_callbacks_struct channelCallbacks_{};

  const uint64_t auditSession_ = audit::NextSession();
  std::string user_;
  bool authenticated_ = false;
  int authFailures_ = 0;

  ssh_channel channel_ = nullptr;
  bool admitted_ = false;  // holds a slot of the session counter
  bool released_ = false;  // the slot has been given back
  bool pty_ = false;
  bool pendingShell_ = false;
  bool batchShell_ = false;  // a shell request without a pty, in MML exec mode
  std::optional<std::string> pendingExec_;
  bool remoteEof_ = false;
  bool remoteClosed_ = false;
  int width_ = 80;
  int height_ = 24;
  bool sizeChanged_ = false;
  bool stopSeen_ = false;
};

}  // namespace

bool SessionCounter::TryAdmit(int64_t limit) {
  std::lock_guard lock(mu_);
  if (count_ + 1 > limit) return false;
  ++count_;
  return true;
}

void SessionCounter::Release(ssh_session session) {
  std::lock_guard lock(mu_);
  if (session != nullptr) ssh_disconnect(session);
  if (--count_ == 0) none_.notify_all();
}

bool SessionCounter::WaitForNone(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  return none_.wait_until(lock, deadline, [this] { return count_ == 0; });
}

int64_t SessionCounter::count() {
  std::lock_guard lock(mu_);
  return count_;
}

SessionCounter& Sessions() {
  static SessionCounter counter;
  return counter;
}

bool handleAuth(const ConnectionSettings& settings, const std::string& user,
                const std::string& password) {
  if (settings.authType == "local") {
    const bool userMatches = SameBytes(user, settings.userName);
    const bool passwordMatches = config::CheckConfiguredPassword(settings.password, password);
    return userMatches && passwordMatches;
  }
  if (settings.authType == "radius") return dborm::XormExistUser(user, password);
  return false;
}

void handleSSHConnection(ssh_session session, int fd, std::string remoteAddr,
                         net::Admission::Startup startup,
                         std::shared_ptr<const ConnectionSettings> settings) {
  Connection(session, fd, std::move(remoteAddr), std::move(startup), std::move(settings)).Run();
}

}  // namespace mmlgw
