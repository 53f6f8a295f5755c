// How the front ends write a connection's peer: "host:port", an IPv6 host in brackets, and an
// IPv4 client of a dual-stack listener (::ffff:a.b.c.d) as the plain IPv4 address it is, so that
// one client reads the same whichever way the listener was opened.
#pragma once

#include <sys/socket.h>

#include <string>

namespace mmlgw::net {

// "host:port"; empty for an address that is neither IPv4 nor IPv6.
std::string AddressText(const sockaddr_storage& address);

// The host part alone, without brackets: the key under which connections from one client are
// counted.
std::string HostText(const sockaddr_storage& address);

// AddressText of the peer of the connected socket `fd`; empty if unknown.
std::string PeerAddress(int fd);

}  // namespace mmlgw::net
