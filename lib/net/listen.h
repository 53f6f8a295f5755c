// Listening for and accepting TCP connections, for every front end, with errors worded as the
// services print them ("listen tcp HOST:PORT: bind: address already in use").
#pragma once

#include <sys/socket.h>

#include <expected>
#include <string>

namespace mmlgw::net {

// Opens a listening socket on `hostPort`, written "host:port" (an IPv6 address in brackets).
// An empty host listens on every address of the machine, IPv4 and IPv6.
std::expected<int, std::string> ListenTcp(const std::string& hostPort);

// Waits for the next connection on `listener`. Interrupted and aborted connections are skipped.
// `peer`, when given, receives the client's address from the accept itself, which names the
// client even when it is gone again before anyone could ask getpeername. The error is accept4's
// errno, for the caller to tell a passing lack of descriptors from a broken listener.
std::expected<int, int> Accept(int listener, sockaddr_storage* peer = nullptr);

// An accept failure in the network layer's words: "accept tcp HOST:PORT: accept4: too many open
// files".
std::string AcceptErrorText(const std::string& hostPort, int error);

}  // namespace mmlgw::net
