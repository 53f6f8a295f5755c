/*
 * Checks listening, accepting and the peer's text form together over real loopback sockets.
 * Listeners ask for port 0, so the kernel picks a free port and LocalPort reads it back for the
 * client to connect to. The error cases compare whole messages, so a change of wording in the
 * listening code shows up here.
 */
#include "lib/net/listen.h"
#include "lib/net/peer_address.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace mmlgw::net {
namespace {

// Works for either end of a connection: it gives the port the kernel chose for a listener on port
// 0, and the one a client was assigned on connecting.
uint16_t LocalPort(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len), 0);
  return ntohs(ss.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                       : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
}

// Connects to `port` on `address` of the given family; returns the client socket.
int Connect(int family, const char* address, uint16_t port) {
  const int fd = ::socket(family, SOCK_STREAM, 0);
  sockaddr_storage ss{};
  socklen_t len;
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&ss);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    ::inet_pton(AF_INET, address, &in->sin_addr);
    len = sizeof(sockaddr_in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    ::inet_pton(AF_INET6, address, &in6->sin6_addr);
    len = sizeof(sockaddr_in6);
  }
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&ss), len), 0) << address;
  return fd;
}

struct PeerCase {
  const char* listen;  // host part of the listen address
  int family;          // of the client
  const char* client;
  const char* peerHost;  // as the peer address shows it
};

// Runs once for each PeerCase listed in the instantiation below.
class PeerAddressTest : public testing::TestWithParam<PeerCase> {};

TEST_P(PeerAddressTest, ShowsHostAndPort) {
  const PeerCase& c = GetParam();
  auto listener = ListenTcp(fmt::format("{}:0", c.listen));
  ASSERT_TRUE(listener) << listener.error();
  // Connecting before the accept works on a single thread: the kernel completes the handshake and
  // queues the connection until Accept takes it.
  const int client = Connect(c.family, c.client, LocalPort(*listener));
  auto conn = Accept(*listener);
  ASSERT_TRUE(conn) << conn.error();
  // The port the server sees for its peer is the client's own local port, not the listener's.
  EXPECT_EQ(PeerAddress(*conn), fmt::format("{}:{}", c.peerHost, LocalPort(client)));
  ::close(*conn);
  ::close(client);
  ::close(*listener);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PeerAddressTest,
    testing::Values(PeerCase{"127.0.0.1", AF_INET, "127.0.0.1", "127.0.0.1"},
                    PeerCase{"[::1]", AF_INET6, "::1", "[::1]"},
                    // An empty host listens on IPv4 and IPv6; IPv4 clients show as such.
                    PeerCase{"", AF_INET, "127.0.0.1", "127.0.0.1"},
                    PeerCase{"", AF_INET6, "::1", "[::1]"}));

TEST(ListenTcpTest, ReportsBadAddressesAndBusyPorts) {
  auto busy = ListenTcp("127.0.0.1:0");
  ASSERT_TRUE(busy) << busy.error();
  // `busy` stays open across the second attempt, which is what keeps the port occupied.
  // SO_REUSEADDR does not let a second socket bind a port that another is listening on.
  const std::string taken = fmt::format("127.0.0.1:{}", LocalPort(*busy));
  auto again = ListenTcp(taken);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), fmt::format("listen tcp {}: bind: address already in use", taken));
  ::close(*busy);

  // Both fail while the string is split, so no socket is opened and there is nothing to close.
  EXPECT_EQ(ListenTcp("::1:2323").error(), "listen tcp ::1:2323: too many colons in address");
  EXPECT_EQ(ListenTcp("2323").error(), "listen tcp 2323: missing port in address");
}

}  // namespace
}  // namespace mmlgw::net
