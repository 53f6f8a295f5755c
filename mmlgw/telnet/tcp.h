// The few TCP socket operations of the Telnet listener, with errors worded as the service
// prints them.
#pragma once

#include <expected>
#include <string>

namespace mmlgw::telnet {

// Opens a listening socket on `hostPort`, written "host:port" (an IPv6 address in brackets).
// An empty host listens on every address of the machine, IPv4 and IPv6.
std::expected<int, std::string> ListenTcp(const std::string& hostPort);

// Waits for the next connection on `listener`. Interrupted and aborted connections are skipped.
std::expected<int, std::string> AcceptTcp(int listener, const std::string& hostPort);

// "host:port" of the peer of `fd` (an IPv6 address in brackets); empty if unknown.
std::string PeerAddress(int fd);

}  // namespace mmlgw::telnet
