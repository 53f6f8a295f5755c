/*
 * Turns a "host:port" string into a listening TCP socket and accepts connections from it, handing
 * system errors back as values. ListenTcp splits the string, ListenOn resolves it and settles on
 * one address, and BindAndListen makes the socket. Error text grows on the way out: the failing
 * step names itself, then ListenTcp puts the address as given in front. No state is kept between
 * calls, and a returned descriptor is the caller's to close.
 */
#include "lib/net/listen.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "lib/text/errno_text.h"

namespace mmlgw::net {
namespace {

struct HostPort {
  std::string host;
  std::string port;
};

// Splits at the last colon: "[::1]:80" gives host "::1" and port "80", and ":80" gives an empty
// host. An unbracketed host that still holds a colon is refused, since its last group could not be
// told from a port. The port text goes unchecked here; getaddrinfo judges it.
std::expected<HostPort, std::string> SplitHostPort(const std::string& hostPort) {
  const size_t colon = hostPort.rfind(':');
  if (colon == std::string::npos) return std::unexpected("missing port in address");
  std::string host = hostPort.substr(0, colon);
  std::string port = hostPort.substr(colon + 1);
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return std::unexpected("missing ']' in address");
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return std::unexpected("too many colons in address");
  }
  return HostPort{std::move(host), std::move(port)};
}

struct AddrInfoDeleter {
  void operator()(addrinfo* ai) const { freeaddrinfo(ai); }
};

std::expected<int, std::string> BindAndListen(const sockaddr* addr, socklen_t len, bool dualStack) {
  const int fd = ::socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected("socket: " + text::ErrnoTextLowerFirst(errno));
  const int on = 1;
  const int off = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Must come before bind. With V6ONLY off, the one IPv6 socket also takes IPv4 clients, whatever
  // the system's default is.
  if (dualStack) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  if (::bind(fd, addr, len) != 0) {
    // Saved first because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return std::unexpected("bind: " + text::ErrnoTextLowerFirst(err));
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected("listen: " + text::ErrnoTextLowerFirst(err));
  }
  return fd;
}

std::expected<int, std::string> ListenOn(const HostPort& hp) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // AI_PASSIVE makes a null host mean the wildcard address; AI_NUMERICSERV makes a port such as
  // "http" a lookup error instead of a service name search.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  hints.ai_family = AF_UNSPEC;
  addrinfo* found = nullptr;
  const bool anyHost = hp.host.empty();
  if (anyHost) hints.ai_family = AF_INET6;
  int rc = ::getaddrinfo(anyHost ? nullptr : hp.host.c_str(), hp.port.c_str(), &hints, &found);
  if (rc != 0 && anyHost) {  // no IPv6 on this machine
    hints.ai_family = AF_INET;
    rc = ::getaddrinfo(nullptr, hp.port.c_str(), &hints, &found);
  }
  if (rc != 0) {
    return std::unexpected(
        fmt::format("lookup {}: {}", hp.host.empty() ? hp.port : hp.host, gai_strerror(rc)));
  }
  std::unique_ptr<addrinfo, AddrInfoDeleter> owned(found);
  // A name with several addresses listens on the first IPv4 one, as most clients try it first.
  const addrinfo* chosen = found;
  for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      chosen = ai;
      break;
    }
  }
  auto fd =
      BindAndListen(chosen->ai_addr, chosen->ai_addrlen, anyHost && chosen->ai_family == AF_INET6);
  // The lookup can yield an IPv6 wildcard that the machine then cannot open, so the same port is
  // tried on IPv4 alone. sin6_port is already in network byte order and is copied as it is. If
  // this fails too, the first error is the one reported.
  if (!fd && anyHost && chosen->ai_family == AF_INET6) {
    sockaddr_in any4{};
    any4.sin_family = AF_INET;
    any4.sin_port = reinterpret_cast<const sockaddr_in6*>(chosen->ai_addr)->sin6_port;
    any4.sin_addr.s_addr = htonl(INADDR_ANY);
    if (auto fd4 = BindAndListen(reinterpret_cast<sockaddr*>(&any4), sizeof any4, false))
      return fd4;
  }
  return fd;
}

}  // namespace

std::expected<int, std::string> ListenTcp(const std::string& hostPort) {
  auto hp = SplitHostPort(hostPort);
  auto fd = hp ? ListenOn(*hp) : std::unexpected(hp.error());
  if (!fd) return std::unexpected(fmt::format("listen tcp {}: {}", hostPort, fd.error()));
  return fd;
}

std::expected<int, int> Accept(int listener, sockaddr_storage* peer) {
  for (;;) {
    // Set anew on each try, as accept4 replaces it with the size of the address it stored.
    socklen_t length = sizeof(sockaddr_storage);
    if (peer != nullptr) *peer = {};
    const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(peer),
                             peer != nullptr ? &length : nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    // The next client is unaffected by either.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    return std::unexpected(errno);
  }
}

std::string AcceptErrorText(const std::string& hostPort, int error) {
  return fmt::format("accept tcp {}: accept4: {}", hostPort, text::ErrnoTextLowerFirst(error));
}

}  // namespace mmlgw::net
