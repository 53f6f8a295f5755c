/*
 * Runs an accept loop that screens and admits each new connection, then gives it a detached
 * thread. Serve takes connections and passes them to HandOff, which ends by either closing the
 * descriptor or moving it into the thread. The mutex guards only the listener's number and the
 * stop flag, and is not held while accepting or calling hooks, so Stop can get in at any moment.
 * Hooks and admission live in Shared, which the threads co-own.
 */
#include "lib/net/tcp_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "lib/net/listen.h"
#include "lib/net/peer_address.h"

namespace mmlgw::net {
namespace {

constexpr std::chrono::milliseconds kFirstAcceptPause(5);
constexpr std::chrono::milliseconds kMaxAcceptPause(1000);

bool IsTransient(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// A pause of 0 means the last accept succeeded. Failures in a row give 5, 10, 20 and so on to 640
// ms; doubling that gives 1280, which is cut to 1000 and stays there.
std::chrono::milliseconds NextPause(std::chrono::milliseconds pause) {
  return pause == std::chrono::milliseconds(0) ? kFirstAcceptPause
                                               : std::min(pause * 2, kMaxAcceptPause);
}

}  // namespace

struct TcpServer::Shared {
  TcpServerHooks hooks;
  Admission admission;

  Shared(TcpServerHooks h, AdmissionOptions a) : hooks(std::move(h)), admission(a) {}
};

TcpServer::TcpServer(TcpServerOptions options, TcpServerHooks hooks)
    : hostPort_(std::move(options.hostPort)),
      shared_(std::make_shared<Shared>(std::move(hooks), options.admission)) {}

TcpServer::~TcpServer() {
  if (listener_ >= 0) ::close(listener_);
}

std::expected<void, std::string> TcpServer::Start() {
  auto listener = ListenTcp(hostPort_);
  if (!listener) return std::unexpected(listener.error());
  // Storing the listener and reading the flag under one lock leaves no gap: either Stop sees the
  // listener and shuts it down, or the stop is seen here.
  std::lock_guard lock(mu_);
  listener_ = *listener;
  if (stopping_) ::shutdown(listener_, SHUT_RDWR);
  return {};
}

void TcpServer::Stop() {
  {
    std::lock_guard lock(mu_);
    // Set before the shutdown, so that when the accept fails Serve finds the flag and ends quietly
    // instead of reporting a failure.
    stopping_ = true;
    // Shut down but not closed: Serve still uses its own copy of the number, which after a close
    // could be reused for another descriptor.
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);  // wakes the accept
  }
  stopped_.notify_all();
}

bool TcpServer::Stopping() {
  std::lock_guard lock(mu_);
  return stopping_;
}

bool TcpServer::PauseUnlessStopped(std::chrono::milliseconds pause) {
  std::unique_lock lock(mu_);
  // The predicate is checked before waiting, so a stop that came earlier is not missed, and a
  // spurious wakeup does not cut the pause short.
  return stopped_.wait_for(lock, pause, [this] { return stopping_; });
}

uint16_t TcpServer::port() const {
  int listener;
  {
    std::lock_guard lock(mu_);
    listener = listener_;
  }
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (listener < 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return 0;
  }
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
}

std::expected<void, AcceptFailure> TcpServer::Serve() {
  int listener;
  {
    std::lock_guard lock(mu_);
    listener = listener_;
  }
  const TcpServerHooks& hooks = shared_->hooks;
  std::chrono::milliseconds pause(0);
  while (!Stopping()) {
    sockaddr_storage peer{};
    auto fd = Accept(listener, &peer);
    if (!fd) {
      // A stop shuts the listener down, which is what made the accept fail.
      if (Stopping()) break;
      pause = NextPause(pause);
      const AcceptFailure failure{
          .error = fd.error(), .transient = IsTransient(fd.error()), .pause = pause};
      // The hook hears of the failure before the pause, so failure.pause is the wait still to
      // come.
      if (hooks.acceptFailed && !hooks.acceptFailed(failure)) return std::unexpected(failure);
      if (PauseUnlessStopped(pause)) break;
      continue;
    }
    pause = std::chrono::milliseconds(0);
    HandOff(*fd, peer);
  }
  return {};
}

void TcpServer::HandOff(int fd, const sockaddr_storage& peer) {
  const TcpServerHooks& hooks = shared_->hooks;
  if (hooks.screen && !hooks.screen(fd)) {
    ::close(fd);
    return;
  }
  auto startup = shared_->admission.TryStart(HostText(peer));
  // Here the thread does not exist yet, so the descriptor is still this function's to close.
  if (!startup) {
    if (hooks.refused) hooks.refused(peer, startup.error());
    ::close(fd);
    return;
  }
  try {
    // The lambda is mutable so that `accepted`, with its startup place, can be moved on to
    // `serve`. Copying shared_ rather than capturing `this` keeps the thread independent of the
    // server object.
    std::thread([shared = shared_,
                 accepted =
                     Accepted{.fd = fd, .peer = peer, .startup = std::move(*startup)}]() mutable {
      shared->hooks.serve(std::move(accepted));
    }).detach();
  } catch (const std::system_error& e) {
    // Out of threads for a while: only this client is turned away. The failed std::thread has
    // already destroyed what it was handed, the startup place with it.
    if (hooks.noThread) hooks.noThread(e);
    ::close(fd);
  }
}

}  // namespace mmlgw::net
