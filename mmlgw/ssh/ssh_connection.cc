#include "mmlgw/ssh/ssh_connection.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <libssh/callbacks.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "lib/dborm/dborm.h"
#include "lib/log/log.h"
#include "lib/metrics/metrics.h"
#include "lib/net/deadline.h"
#include "lib/run/run.h"
#include "lib/text/errno_text.h"
#include "lib/text/trim.h"
#include "mmlgw/audit/command_recorder.h"
#include "mmlgw/shell/ssh_shell.h"
#include "mmlgw/ssh/channel_pipe.h"
#include "mmlgw/stop.h"

namespace mmlgw {
namespace {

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

// Session channels one connection may have open at once, as OpenSSH's MaxSessions; beyond, a
// new one is refused. Each admitted one still needs its place under sshd.maxConnNum.
constexpr size_t kMaxChannelsPerConnection = 10;
// In MML exec mode a pty request alone starts nothing: an exec request after it runs MML lines
// on the terminal (`ssh -t gw 'LST BOARD'`), a shell request the shell. Clients send one of the
// two right after the pty request; one that sends neither gets the shell after this wait.
constexpr std::chrono::milliseconds kPtyFollowUpWait{1000};
// A channel turned away at the session limit stays open this long after the limit text, or
// until the client's first request on it: a client that waits for the channel's confirmation
// (paramiko's open_session) must still find the channel open to read the text from it.
constexpr std::chrono::milliseconds kRefusalLinger{500};
// Input libssh may hold for a channel whose worker takes nothing; more breaks the window.
constexpr int kMaxLibsshInput = 4 * 1024 * 1024;
// The most one write hands to libssh, so that one busy channel does not hold up the others.
constexpr size_t kMaxWriteBytes = 32 * 1024;

class Connection;

// One session channel, as the connection's thread keeps it.
struct SessionChannel {
  enum class Work { kNone, kShell, kBatchShell, kBatchExec, kExec };

  Connection* connection = nullptr;
  ssh_channel channel = nullptr;
  ssh_channel_callbacks_struct callbacks{};
  bool admitted = false;  // holds a place under the session limit
  bool refused = false;   // turned away at the limit: it gets the limit text, then the close
  std::optional<Clock::time_point> refusedAt;  // when the limit text was written
  bool requested = false;  // the client has sent a request on the channel
  bool pty = false;
  int width = 80;
  int height = 24;
  std::optional<Clock::time_point> ptyAt;  // waiting for what follows the pty request
  Work work = Work::kNone;
  std::string execText;
  std::unique_ptr<ChannelPipe> pipe;  // from the start of the work
  std::thread worker;
  bool remoteClosed = false;
  std::optional<Clock::time_point> closingUntil;  // we closed; waiting for the client's close
};

class Connection {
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
  }

  ~Connection() {
    // Workers only ever touch their pipes, but those must outlive them.
    for (auto& ch : channels_) {
      if (ch->pipe) ch->pipe->Close();
      if (ch->worker.joinable()) ch->worker.join();
      if (ch->admitted) Sessions().Release(nullptr);
    }
    for (auto& ch : opened_) {
      if (ch->admitted) Sessions().Release(nullptr);
    }
    if (event_ != nullptr) {
      ssh_event_remove_session(event_, session_);
      ssh_event_free(event_);
    }
    ssh_disconnect(session_);  // frees the channels too
    ssh_free(session_);
    if (wake_ >= 0) close(wake_);
  }

  void Run() {
    // A shell writes the echo, the answer and the prompt as separate packets; with Nagle's
    // algorithm each one after the first waits for the client's delayed ACK, about 40 ms a line.
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (!Login()) return;
    // Made only now: a connection that never logs in should cost one descriptor, its socket.
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_ < 0) {
      log::Error("Failed to handshake:", text::ErrnoText(errno));
      return;
    }
    ssh_event_add_fd(event_, wake_, POLLIN, OnWake, this);
    log::Infof("SSH connect accepted，client version：{}，user：{}", ssh_get_clientbanner(session_),
               user_);
    ServeChannels();
  }

 private:
  bool Connected() { return ssh_is_connected(session_) != 0; }

  // Waits up to `timeoutMs` (-1: no limit) for traffic, a worker's wake-up or the stop, and
  // handles what came; the callbacks run inside.
  void Pump(int timeoutMs) {
    if (Connected()) {
      ssh_event_dopoll(event_, timeoutMs);
      return;
    }
    // Gone: only the workers are left to wait for.
    pollfd p{wake_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) > 0) DrainWake();
  }

  void DrainWake() {
    uint64_t count;
    [[maybe_unused]] const ssize_t n = read(wake_, &count, sizeof count);
  }

  // Once the stop has been seen, its descriptor (readable for good) would turn every later wait
  // into a busy loop.
  void IgnoreStop() {
    if (!stopSeen_) ssh_event_remove_fd(event_, stop::Fd());
    stopSeen_ = true;
  }

  // The SSH handshake and the login, within the grace time. libssh has no such limit of its own,
  // so the deadline bounds every wait of this thread for the client; no second thread is needed
  // to watch the clock.
  bool Login() {
    const net::Deadline deadline = net::Deadline::In(settings_->loginGraceTime);
    const bool loggedIn = Authenticate(deadline);
    startup_.Release();
    return loggedIn;
  }

  bool Authenticate(net::Deadline deadline) {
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
    ssh_event_add_fd(event_, stop::Fd(), POLLIN, OnFdEvent, nullptr);
    bool expired = false;
    while (!authenticated_ && authFailures_ < kMaxAuthTries && Connected() &&
           !stop::Requested()) {
      if (deadline.Passed()) {
        expired = true;
        break;
      }
      Pump(std::min(1000, deadline.MillisecondsLeft()));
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
  std::optional<std::string> KeyExchange(net::Deadline deadline) {
    ssh_set_blocking(session_, 0);
    int rc;
    while ((rc = ssh_handle_key_exchange(session_)) == SSH_AGAIN) {
      const int left = deadline.MillisecondsLeft();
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

  // Serves the session channels until the last one has ended after some work ran on one, or
  // the client leaves, or the gateway stops and every channel has said goodbye.
  void ServeChannels() {
    for (;;) {
      // Channels opened in a callback join here, never while the list is being walked: libssh
      // handles packets inside calls made while walking it, not only inside the poll.
      for (auto& ch : opened_) channels_.push_back(std::move(ch));
      opened_.clear();
      if (stop::Requested() && !stopSeen_) {
        IgnoreStop();
        for (auto& ch : channels_) StopChannel(*ch);
      }
      const bool connected = Connected();
      for (auto& ch : channels_) Step(*ch, connected);
      std::erase_if(channels_, [&](const std::unique_ptr<SessionChannel>& ch) {
        if (!Done(*ch, connected)) return false;
        Remove(*ch);
        return true;
      });
      if (channels_.empty() && opened_.empty() &&
          (ranWork_ || refused_ || !connected || stopSeen_)) {
        break;
      }
      Pump(NextTimeout());
    }
    if (!ranWork_ && !refused_) {
      if (auto* trail = Audit()) {
        trail->Drop(Party(), stopSeen_ ? "the gateway stops" : "no shell or command run");
      }
    }
    Disconnect();
  }

  // Milliseconds until the next deadline of a channel (-1: none).
  int NextTimeout() const {
    std::optional<Clock::time_point> next;
    for (const auto& ch : channels_) {
      std::optional<Clock::time_point> ptyUntil, refusalUntil;
      if (ch->ptyAt) ptyUntil = *ch->ptyAt + kPtyFollowUpWait;
      if (ch->refusedAt && !ch->closingUntil) refusalUntil = *ch->refusedAt + kRefusalLinger;
      for (const auto& at : {ch->closingUntil, ptyUntil, refusalUntil}) {
        if (at && (!next || *at < *next)) next = at;
      }
    }
    return next ? net::Deadline(*next).MillisecondsLeft() : -1;
  }

  // Moves one channel on: what is due to start starts, input goes to the worker, the worker's
  // output to the client, and a finished worker's channel is closed.
  void Step(SessionChannel& ch, bool connected) {
    if (ch.refused) {
      if (!ch.refusedAt) {
        const std::string text = fmt::format(
            "Connection limit reached (limit={}). Try again later.\r\n", settings_->maxConnNum);
        ssh_channel_write(ch.channel, text.data(), text.size());
        ch.refusedAt = Clock::now();
      }
      if (!ch.closingUntil && (ch.requested || stopSeen_ || !connected ||
                               Clock::now() >= *ch.refusedAt + kRefusalLinger)) {
        CloseChannel(ch, std::nullopt);
      }
      return;
    }
    if (ch.work == SessionChannel::Work::kNone && ch.ptyAt && !ch.closingUntil &&
        Clock::now() >= *ch.ptyAt + kPtyFollowUpWait) {
      ch.work = SessionChannel::Work::kShell;
    }
    if (ch.work != SessionChannel::Work::kNone && !ch.pipe && !ch.closingUntil) {
      ch.ptyAt.reset();
      StartWork(ch);
    }
    if (!ch.pipe) return;
    ChannelPipe& pipe = *ch.pipe;
    if (!connected || ch.remoteClosed) {
      pipe.Close();
    } else {
      std::array<char, 16384> buffer;
      while (pipe.WantsInput()) {
        const int n = ssh_channel_read_nonblocking(ch.channel, buffer.data(), buffer.size(), 0);
        if (n > 0) {
          pipe.PushInput(std::string_view(buffer.data(), n));
        } else if (n == SSH_EOF) {
          pipe.EndInput();
        } else if (n == SSH_ERROR) {
          pipe.Close();
        }
        if (n <= 0) break;
      }
      // libssh keeps data a client sends beyond the window it was given; a client that does
      // so while the worker takes nothing would grow that buffer without end.
      if (!pipe.WantsInput() && ssh_channel_poll(ch.channel, 0) > kMaxLibsshInput) {
        log::Error("Failed to read the channel:", "the client sent past its window");
        pipe.Close();
        CloseChannel(ch, std::nullopt);
      }
      WriteOutput(ch);
    }
    if (pipe.Finished() && !ch.closingUntil) {
      if (ch.work == SessionChannel::Work::kShell) log::Info("Channel closed");
      CloseChannel(ch, pipe.exitStatus());
    }
  }

  // Hands the worker's output to libssh, no more than the client's window takes, so no write
  // waits for the client here.
  void WriteOutput(SessionChannel& ch) {
    for (;;) {
      const uint32_t window = ssh_channel_window_size(ch.channel);
      auto output = ch.pipe->TakeOutput(std::min<size_t>(window, kMaxWriteBytes));
      if (!output) return;
      const int n =
          output->stderrStream
              ? ssh_channel_write_stderr(ch.channel, output->bytes.data(), output->bytes.size())
              : ssh_channel_write(ch.channel, output->bytes.data(), output->bytes.size());
      if (n < 0) {
        ch.pipe->Close();
        return;
      }
      if (static_cast<size_t>(n) < output->bytes.size()) {
        output->bytes.erase(0, n);
        ch.pipe->Unwrite(std::move(*output));
        return;
      }
    }
  }

  // Sends the exit status (when given), EOF and close; the channel goes once the client has
  // closed it too, or after kCloseWait: disconnecting at once makes the OpenSSH client sometimes
  // miss the exit status.
  void CloseChannel(SessionChannel& ch, std::optional<int> status) {
    if (!ch.remoteClosed && Connected()) {
      if (status) ssh_channel_request_send_exit_status(ch.channel, *status);
      ssh_channel_send_eof(ch.channel);
      ssh_channel_close(ch.channel);
    }
    ch.closingUntil = Clock::now() + kCloseWait;
  }

  bool Done(const SessionChannel& ch, bool connected) const {
    if (ch.pipe && !ch.pipe->Finished()) return false;
    if (ch.closingUntil) return ch.remoteClosed || !connected || Clock::now() >= *ch.closingUntil;
    // A channel the client closed, or lost, before asking for any work.
    return ch.work == SessionChannel::Work::kNone && (ch.remoteClosed || !connected);
  }

  // Frees an ended channel and gives its place back.
  void Remove(SessionChannel& ch) {
    if (ch.worker.joinable()) ch.worker.join();
    // The channel may outlive this record inside libssh until the client's close comes, so it
    // must not call back into it. Done first: a disconnect frees every channel of the session.
    ssh_remove_channel_callbacks(ch.channel, &ch.callbacks);
    if (ch.admitted) closeConnection(ch);
    if (ch.refused) refused_ = true;
    if (Connected()) ssh_channel_free(ch.channel);  // else freed with the session
  }

  // Gives the channel's place back. The last channel of a connection after its work closes the
  // connection first, under the counter's lock, so that the place is free once it has gone.
  void closeConnection(SessionChannel& ch) {
    ch.admitted = false;
    const bool last = channels_.size() == 1 && opened_.empty() && ch.pipe != nullptr;
    Sessions().Release([&] {
      if (last) ssh_disconnect(session_);
    });
  }

  void StopChannel(SessionChannel& ch) {
    if (ch.pipe) {
      ch.pipe->Stop();
    } else if (!ch.closingUntil) {
      CloseChannel(ch, std::nullopt);
    }
  }

  void Disconnect() { ssh_disconnect(session_); }

  // Starts the channel's worker thread; the work runs there, beside the other channels.
  void StartWork(SessionChannel& ch) {
    ranWork_ = true;
    ch.pipe = std::make_unique<ChannelPipe>(wake_, ch.pty, ch.width, ch.height);
    if (!ch.pipe->ok()) {
      log::Error("Failed to start the session:", text::ErrnoText(errno));
      ch.pipe->Finish(std::nullopt);
      return;
    }
    try {
      ch.worker = std::thread([this, &ch] { handleSSHChannel(ch); });
    } catch (const std::system_error& e) {
      // A process or cgroup limit on threads ends this session, not the gateway.
      log::Error("Failed to start the session:", e.what());
      ch.pipe->Finish(std::nullopt);
    }
  }

  // The channel's worker thread: runs what the channel asked for on its pipe, never touching
  // libssh.
  void handleSSHChannel(SessionChannel& ch) {
    ChannelPipe& pipe = *ch.pipe;
    const ShellPeer peer{user_, remoteAddr_, NewAccessToken(), auditSession_};
    switch (ch.work) {
      case SessionChannel::Work::kShell:
        handleSSHShell(peer, pipe, settings_->shell);
        pipe.Finish(0);
        return;
      case SessionChannel::Work::kBatchShell:
      case SessionChannel::Work::kBatchExec: {
        std::optional<std::string_view> text;
        if (ch.work == SessionChannel::Work::kBatchExec) text = ch.execText;
        const int status = runMmlBatch(peer, pipe, settings_->shell, text, ch.pty);
        if (auto* trail = Audit()) trail->Logout(Party());
        pipe.Finish(status);
        return;
      }
      case SessionChannel::Work::kExec: {
        const std::string command(text::TrimAsciiRight(ch.execText));
        log::Trace("command:", command);
        const auto started = Clock::now();
        const int status = RunCommand(command, pipe);
        const audit::CommandRecorder recorder(Audit(), Party());
        recorder.RecordExit(command, status, Clock::now() - started);
        if (auto* trail = Audit()) trail->Logout(Party());
        pipe.Finish(status);
        return;
      }
      case SessionChannel::Work::kNone:
        pipe.Finish(std::nullopt);
        return;
    }
  }

  // Runs "cmd /C command" with the channel as its standard streams; returns its exit status
  // (127 when it cannot be started, 128 + the signal number when a signal ended it).
  static int RunCommand(const std::string& command, ChannelPipe& pipe) {
    auto child = run::Spawn(
        {.argv = {"cmd", "/C", command}, .workDir = {}, .pipeStdin = true, .mergeStderr = false});
    if (!child) {
      const run::SpawnError& e = child.error();
      if (e.step == run::SpawnError::Step::kPipe) return CommandFailed(text::ErrnoText(e.err));
      return CommandFailed(fmt::format("exec: \"cmd\": {}", text::ErrnoText(e.err)));
    }
    if (!Relay(*child, pipe)) {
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

  static int CommandFailed(const std::string& error, int status = 127) {
    log::Error("Failed to run command:", error);
    return status;
  }

  // Copies the channel's input to the program's standard input and the program's output and
  // error output to the channel, until both outputs end (true) or the client goes away or the
  // gateway stops (false). Closes the child's pipes.
  static bool Relay(run::Child& child, ChannelPipe& pipe) {
    const int toChild = child.stdinFd();
    for (int fd : {toChild, child.stdoutFd(), child.stderrFd()}) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    struct Output {
      int fd;
      bool stderrStream;
    };
    std::vector<Output> outputs{{child.stdoutFd(), false}, {child.stderrFd(), true}};
    bool stdinOpen = true;
    std::string pendingInput;  // read from the channel, not yet taken by the program
    std::array<char, 16384> buffer;
    auto closeStdin = [&] {
      if (stdinOpen) child.CloseStdin();
      stdinOpen = false;
      pendingInput.clear();
    };
    bool ended = false;
    for (;;) {
      pipe.Drain();  // before looking, so that a later wake-up is not lost
      if (pipe.ending()) break;
      for (auto it = outputs.begin(); it != outputs.end();) {
        const ssize_t n = read(it->fd, buffer.data(), buffer.size());
        const std::string_view bytes(buffer.data(), n > 0 ? n : 0);
        if (it->stderrStream) {
          pipe.WriteStderr(bytes);
        } else {
          pipe.Write(bytes);
        }
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
          it = outputs.erase(it);
        } else {
          ++it;
        }
      }
      if (outputs.empty()) {
        ended = true;
        break;
      }
      // Input taken now may have come with its end, which the next look sees without a wake.
      bool tookInput = false;
      if (stdinOpen && pendingInput.empty()) {
        ShellChannel::Input input = pipe.TryRead();
        if (!input.bytes.empty()) {
          pendingInput = std::move(input.bytes);
          tookInput = true;
        } else if (input.ended) {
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
      std::vector<pollfd> waits{{pipe.workerWake(), POLLIN, 0}};
      for (const Output& o : outputs) waits.push_back({o.fd, POLLIN, 0});
      if (stdinOpen && !pendingInput.empty()) waits.push_back({toChild, POLLOUT, 0});
      // A close or stop that came after the look above may have been drained by a write.
      if (pipe.ending()) break;
      poll(waits.data(), waits.size(), tookInput ? 0 : -1);
    }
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
  static SessionChannel& ChannelOf(void* userdata) {
    return *static_cast<SessionChannel*>(userdata);
  }

  static int OnFdEvent(socket_t, int, void*) { return 0; }  // looked at after the poll returns
  static int OnWake(socket_t, int, void* userdata) {
    Self(userdata).DrainWake();
    return 0;
  }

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

  // Every session channel within the caps is confirmed, even at the session limit: a client
  // that waits for the confirmation before it sends anything then still reads the limit text.
  static ssh_channel OnChannelOpen(ssh_session session, void* userdata) {
    Connection& c = Self(userdata);
    if (!c.authenticated_ || c.stopSeen_ || stop::Requested() ||
        c.channels_.size() + c.opened_.size() >= kMaxChannelsPerConnection) {
      return nullptr;
    }
    auto ch = std::make_unique<SessionChannel>();
    ch->connection = &c;
    ch->channel = ssh_channel_new(session);
    if (ch->channel == nullptr) {
      log::Error("Failed to handshake:", ssh_get_error(session));
      return nullptr;
    }
    ch->callbacks.userdata = ch.get();
    ch->callbacks.channel_pty_request_function = OnPtyRequest;
    ch->callbacks.channel_shell_request_function = OnShellRequest;
    ch->callbacks.channel_exec_request_function = OnExecRequest;
    ch->callbacks.channel_pty_window_change_function = OnWindowChange;
    ch->callbacks.channel_close_function = OnChannelClose;
    ssh_callbacks_init(&ch->callbacks);
    ssh_set_channel_callbacks(ch->channel, &ch->callbacks);
    c.Admit(*ch);
    c.opened_.push_back(std::move(ch));
    return c.opened_.back()->channel;
  }

  // Takes the new session channel under the session limit, or marks it to be turned away. A
  // channel turned away answers its requests with success and runs nothing: a client told that
  // its request failed may quit before it has read the limit text.
  void Admit(SessionChannel& ch) {
    const int64_t limit = settings_->maxConnNum;
    if (Sessions().TryAdmit(limit)) {
      ch.admitted = true;
      return;
    }
    ch.refused = true;
    log::Error("Maximum number of connections exceeded");
    metrics::Add("mmlgw_sessions_refused_total", {{"service", "ssh"}});
    metrics::Add("mmlgw_logins_total", {{"service", "ssh"}, {"outcome", "refused"}});
    if (auto* trail = Audit()) {
      trail->Login(Party(), audit::Outcome::kRefused,
                   fmt::format("connection limit reached (limit={})", limit));
    }
  }

  ExecMode execMode() const { return settings_->execMode; }

  static int OnPtyRequest(ssh_session, ssh_channel, const char*, int width, int height, int, int,
                          void* userdata) {
    SessionChannel& ch = ChannelOf(userdata);
    ch.requested = true;
    if (ch.refused) return 0;  // answered, not run: see Admit
    if (ch.pty || ch.work != SessionChannel::Work::kNone) return -1;
    log::Info("A pty-req processing...");
    ch.pty = true;
    if (width > 0) ch.width = width;
    if (height > 0) ch.height = height;
    if (ch.connection->execMode() == ExecMode::kMml) {
      ch.ptyAt = Clock::now();
    } else {
      ch.work = SessionChannel::Work::kShell;  // the terminal request starts the shell
    }
    return 0;
  }

  // After a pty the shell runs (or already runs). Without one a shell reads MML lines in MML
  // exec mode and is refused otherwise.
  static int OnShellRequest(ssh_session, ssh_channel, void* userdata) {
    SessionChannel& ch = ChannelOf(userdata);
    ch.requested = true;
    if (ch.refused) return 0;
    if (ch.pty && ch.work == SessionChannel::Work::kNone) ch.work = SessionChannel::Work::kShell;
    if (ch.pty) return ch.work == SessionChannel::Work::kShell ? 0 : -1;
    if (ch.connection->execMode() != ExecMode::kMml || ch.work != SessionChannel::Work::kNone) {
      return -1;
    }
    ch.work = SessionChannel::Work::kBatchShell;
    return 0;
  }

  // In MML exec mode the text runs as MML lines, on the terminal when a pty came first. In
  // command mode a pty has already started the shell, which goes on: the request is answered
  // but runs nothing, so that `ssh -t gw cmd` gets the shell rather than an error.
  static int OnExecRequest(ssh_session, ssh_channel, const char* command, void* userdata) {
    SessionChannel& ch = ChannelOf(userdata);
    ch.requested = true;
    if (ch.refused) return 0;
    if (ch.work == SessionChannel::Work::kShell && ch.pty &&
        ch.connection->execMode() == ExecMode::kCommand) {
      return 0;
    }
    if (ch.work != SessionChannel::Work::kNone) return -1;
    ch.execText = command;
    ch.work = ch.connection->execMode() == ExecMode::kMml ? SessionChannel::Work::kBatchExec
                                                          : SessionChannel::Work::kExec;
    return 0;
  }

  static int OnWindowChange(ssh_session, ssh_channel, int width, int height, int, int,
                            void* userdata) {
    SessionChannel& ch = ChannelOf(userdata);
    if (width > 0) ch.width = width;
    if (height > 0) ch.height = height;
    if (ch.pipe) ch.pipe->Resize(width, height);
    return 0;
  }

  static void OnChannelClose(ssh_session, ssh_channel, void* userdata) {
    ChannelOf(userdata).remoteClosed = true;
  }

  ssh_session session_;
  int fd_;
  std::string remoteAddr_;
  net::Admission::Startup startup_;
  const std::shared_ptr<const ConnectionSettings> settings_;
  int wake_ = -1;  // eventfd: a worker has output for the client, or has finished
  ssh_event event_ = nullptr;
  ssh_server_callbacks_struct serverCallbacks_{};

  const uint64_t auditSession_ = audit::NextSession();
  std::string user_;
  bool authenticated_ = false;
  int authFailures_ = 0;

  std::vector<std::unique_ptr<SessionChannel>> channels_;
  std::vector<std::unique_ptr<SessionChannel>> opened_;  // by OnChannelOpen, not yet in channels_
  bool ranWork_ = false;  // a shell, batch or command ran on some channel
  bool refused_ = false;  // a channel was turned away at the session limit
  bool stopSeen_ = false;
};

}  // namespace

login::SessionLimit& Sessions() {
  static login::SessionLimit sessions;
  return sessions;
}

bool handleAuth(const ConnectionSettings& settings, const std::string& user,
                const std::string& password) {
  static constexpr std::string_view kAccountTableTypes[] = {"radius"};
  return login::Authenticate({.authType = settings.authType,
                              .userName = settings.userName,
                              .password = settings.password,
                              .accountTableTypes = kAccountTableTypes},
                             [&database = *settings.shell.database](const std::string& name,
                                                                    const std::string& secret) {
                               return database.XormExistUser(name, secret);
                             },
                             user, password);
}

void handleSSHConnection(ssh_session session, int fd, std::string remoteAddr,
                         net::Admission::Startup startup,
                         std::shared_ptr<const ConnectionSettings> settings) {
  Connection(session, fd, std::move(remoteAddr), std::move(startup), std::move(settings)).Run();
}

}  // namespace mmlgw
