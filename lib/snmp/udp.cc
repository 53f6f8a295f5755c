/*
 * Opens, uses and closes UDP sockets behind a move-only owner of one descriptor. Bind and Connect
 * resolve the address, try each result in turn and return the first socket that works, or the
 * error of the last attempt. A bound socket receives datagrams together with their sender, and
 * SendTo answers that sender; a connected one uses Send. System errors are returned as texts, with
 * errno read directly after the failing call.
 */
#include "lib/snmp/udp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>

#include "lib/net/peer_address.h"
#include "lib/text/errno_text.h"

namespace snmp {

namespace {

// freeaddrinfo releases the whole linked list, so owning the head is enough.
struct AddrInfoDeleter {
  void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

}  // namespace

std::expected<HostPort, std::string> SplitHostPort(std::string_view text) {
  // The last colon separates the port, because an IPv6 host has colons of its own: "[::1]:161"
  // splits into "[::1]" and "161", and the brackets are then removed.
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected("missing port in address");
  std::string_view host = text.substr(0, colon);
  std::string_view port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    // Without brackets the split would be ambiguous: "::1:161" could be a host with a port or a
    // longer IPv6 address.
    return std::unexpected("too many colons in address");
  }
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars stops at the first non-digit, so the end position has to be checked as well: "161x"
  // fails there, "" fails as empty and "70000" fails the range. Port 0 passes.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535) {
    return std::unexpected("invalid port \"" + std::string(port) + "\"");
  }
  return HostPort{std::string(host), static_cast<uint16_t>(value)};
}

std::string JoinHostPort(std::string_view host, uint16_t port) {
  if (host.find(':') != std::string_view::npos) {
    return "[" + std::string(host) + "]:" + std::to_string(port);
  }
  return std::string(host) + ":" + std::to_string(port);
}

std::string Peer::Ip() const { return mmlgw::net::HostText(address); }

std::expected<UdpSocket, std::string> UdpSocket::Bind(std::string_view host_port) {
  std::string prefix = "listen udp " + std::string(host_port) + ": ";
  auto split = SplitHostPort(host_port);
  if (!split) return std::unexpected(prefix + split.error());
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  // An empty host asks for IPv6 first, since one IPv6 socket can serve IPv4 as well.
  hints.ai_family = split->host.empty() ? AF_INET6 : AF_UNSPEC;
  std::string port = std::to_string(split->port);
  addrinfo* found = nullptr;
  int rc = getaddrinfo(split->host.empty() ? nullptr : split->host.c_str(), port.c_str(), &hints,
                       &found);
  if (rc != 0 && split->host.empty()) {  // no IPv6 on this host: all IPv4 addresses
    hints.ai_family = AF_INET;
    rc = getaddrinfo(nullptr, port.c_str(), &hints, &found);
  }
  if (rc != 0) return std::unexpected(prefix + "lookup " + split->host + ": " + gai_strerror(rc));
  // Taken over only after the lookup succeeded; every later return frees the list.
  std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);
  std::string last_error = "no address";
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last_error = "socket: " + text::ErrnoText(errno);
      continue;
    }
    if (a->ai_family == AF_INET6 && split->host.empty()) {
      int off = 0;
      // Turning V6ONLY off lets the wildcard socket take IPv4 traffic too. The option has to be
      // set before bind. Its result is ignored, so where it fails the socket may serve IPv6 alone.
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    // The UdpSocket takes over the descriptor. On failure errno is saved as text before close,
    // which could overwrite it.
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0) return UdpSocket(fd);
    last_error = "bind: " + text::ErrnoText(errno);
    ::close(fd);
  }
  return std::unexpected(prefix + last_error);
}

std::expected<UdpSocket, std::string> UdpSocket::Connect(std::string_view host, uint16_t port) {
  std::string target = JoinHostPort(host, port);
  std::string prefix = "dial udp " + target + ": ";
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV;
  std::string host_text(host);
  std::string port_text = std::to_string(port);
  addrinfo* found = nullptr;
  // A null host without AI_PASSIVE resolves to the loopback address, whereas in Bind the same null
  // means all local addresses.
  int rc = getaddrinfo(host_text.empty() ? nullptr : host_text.c_str(), port_text.c_str(), &hints,
                       &found);
  if (rc != 0) return std::unexpected(prefix + "lookup " + host_text + ": " + gai_strerror(rc));
  std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);
  std::string last_error = "no address";
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last_error = "socket: " + text::ErrnoText(errno);
      continue;
    }
    // Connecting a UDP socket sends nothing. It fixes the destination for Send and limits
    // reception to that peer, so success does not show that anyone listens there.
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) return UdpSocket(fd);
    last_error = "connect: " + text::ErrnoText(errno);
    ::close(fd);
  }
  return std::unexpected(prefix + last_error);
}

// Setting the source to -1 keeps its destructor from closing the descriptor that now belongs here.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    // The old descriptor is closed first or it would leak; the self-assignment test keeps that
    // from closing the one being moved.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

UdpSocket::~UdpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<Datagram, std::string> UdpSocket::Receive(size_t max_size, int timeout_ms) {
  // A negative time-out skips poll, and the wait then takes place in recvfrom.
  if (timeout_ms >= 0) {
    pollfd p{fd_, POLLIN, 0};
    int rc;
    do {
      rc = ::poll(&p, 1, timeout_ms);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return std::unexpected("poll: " + text::ErrnoText(errno));
    if (rc == 0) return std::unexpected("timeout");
  }
  Datagram datagram;
  datagram.data.resize(max_size);
  // recvfrom reads this as the buffer size and overwrites it with the real address length, which
  // SendTo later passes back.
  datagram.from.length = sizeof datagram.from.address;
  ssize_t n;
  do {
    n = ::recvfrom(fd_, datagram.data.data(), max_size, 0,
                   reinterpret_cast<sockaddr*>(&datagram.from.address), &datagram.from.length);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected("read: " + text::ErrnoText(errno));
  // Shrinks the buffer to what arrived. Zero is a valid result, since UDP allows empty datagrams.
  datagram.data.resize(static_cast<size_t>(n));
  return datagram;
}

std::expected<void, std::string> UdpSocket::SendTo(std::string_view data, const Peer& peer) {
  ssize_t n = ::sendto(fd_, data.data(), data.size(), 0,
                       reinterpret_cast<const sockaddr*>(&peer.address), peer.length);
  if (n < 0) return std::unexpected("write: " + text::ErrnoText(errno));
  return {};
}

std::expected<void, std::string> UdpSocket::Send(std::string_view data) {
  ssize_t n = ::send(fd_, data.data(), data.size(), 0);
  if (n < 0) return std::unexpected("write: " + text::ErrnoText(errno));
  return {};
}

}  // namespace snmp
