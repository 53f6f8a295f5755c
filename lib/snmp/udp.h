// UDP sockets for the SNMP tasks.
//
// Contract: addresses are "host:port" texts, an IPv6 host in brackets ("[::1]:161"); an empty
// host binds every local address (IPv6 and IPv4 where the host allows). Error texts say what was
// attempted and why, in the form "listen udp 127.0.0.1:161: bind: Address already in use", and
// never contain datagram contents. Sockets are move-only and close when destroyed.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace snmp {

struct HostPort {
  std::string host;  // without brackets
  uint16_t port = 0;
};

// Splits "host:port" / "[v6]:port" / ":port".
std::expected<HostPort, std::string> SplitHostPort(std::string_view text);
// "host:port", with brackets when the host holds ":".
std::string JoinHostPort(std::string_view host, uint16_t port);

struct Peer {
  sockaddr_storage address{};
  socklen_t length = 0;

  std::string Ip() const;  // the address without port, "127.0.0.1" or "::1"
};

struct Datagram {
  std::string data;
  Peer from;
};

class UdpSocket {
 public:
  // Binds a socket to `host_port`.
  static std::expected<UdpSocket, std::string> Bind(std::string_view host_port);
  // Resolves `host` (empty: the local host) and connects a socket to it and `port`.
  static std::expected<UdpSocket, std::string> Connect(std::string_view host, uint16_t port);

  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket();

  // Waits for one datagram, at most `timeout_ms` (negative: for ever); longer datagrams are cut
  // to `max_size`. An expired time-out is the error "timeout".
  std::expected<Datagram, std::string> Receive(size_t max_size, int timeout_ms = -1);
  std::expected<void, std::string> SendTo(std::string_view data, const Peer& peer);
  // On a connected socket.
  std::expected<void, std::string> Send(std::string_view data);

  int fd() const { return fd_; }

 private:
  explicit UdpSocket(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace snmp
