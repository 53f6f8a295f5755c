/*
 * Writes IPv4 and IPv6 socket addresses as text. Split does the decoding for both AddressText and
 * HostText, and an empty host is its sign for an address of another family.
 */
#include "lib/net/peer_address.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>

#include <cstdint>

namespace mmlgw::net {
namespace {

// Brackets are kept as a flag, not in host, so HostText can return "::1" where AddressText writes
// "[::1]:80".
struct HostAndPort {
  std::string host;
  uint16_t port = 0;
  bool bracketed = false;
};

HostAndPort Split(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    return {text, ntohs(in.sin_port), false};
  }
  if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
      ::inet_ntop(AF_INET, &in6.sin6_addr.s6_addr[12], text, sizeof text);
      return {text, ntohs(in6.sin6_port), false};
    }
    ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    return {text, ntohs(in6.sin6_port), true};
  }
  return {};
}

}  // namespace

std::string AddressText(const sockaddr_storage& address) {
  const HostAndPort split = Split(address);
  if (split.host.empty()) return "";
  if (split.bracketed) return fmt::format("[{}]:{}", split.host, split.port);
  return fmt::format("{}:{}", split.host, split.port);
}

std::string HostText(const sockaddr_storage& address) { return Split(address).host; }

std::string PeerAddress(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  // Fails when the socket is no longer connected, for instance.
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "";
  return AddressText(address);
}

}  // namespace mmlgw::net
