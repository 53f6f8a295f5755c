/*
 * Runs the GET server on a loopback socket and checks the raw bytes it sends back, along with its
 * caps and deadline. A test calls Start first, which opens the listener and runs Serve on a second
 * thread; Connect needs the port obtained there. Exchange then does one whole round: connect,
 * send, and read until the server closes.
 */
#include "lib/net/http_get.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace mmlgw::net {
namespace {

using namespace std::chrono_literals;

class HttpGetTest : public testing::Test {
 protected:
  // Replaces whatever hostPort the caller gave: port 0 lets the system pick a free port, which
  // Connect reads back with port().
  void Start(HttpGetOptions options) {
    options.hostPort = "127.0.0.1:0";
    auto server = HttpGetServer::Listen(options, [](std::string_view path) {
      if (path == "/metrics")
        return HttpGetAnswer{.status = 200, .contentType = "text/plain", .body = "up 1\n"};
      return HttpGetAnswer{.status = 404, .contentType = "text/plain", .body = "no\n"};
    });
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    serving_ = std::thread([this] { server_->Serve(); });
  }
  // Stop() has to come before the join, as Serve() runs until then. The join is needed too:
  // destroying a thread that is still joinable ends the process. server_ is null when Listen
  // failed.
  void TearDown() override {
    if (server_) server_->Stop();
    if (serving_.joinable()) serving_.join();
  }

  int Connect() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server_->port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Makes recv fail after ten seconds without data, so a server that never closes cannot hang
    // the test.
    timeval limit{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
  }

  // Takes over fd and closes it. The loop ends at end of stream or on an error, so a connection
  // closed without an answer yields an empty string.
  static std::string ReadAll(int fd) {
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, n);
    ::close(fd);
    return got;
  }

  std::string Exchange(const std::string& request) {
    const int fd = Connect();
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    return ReadAll(fd);
  }

  std::unique_ptr<HttpGetServer> server_;
  std::thread serving_;
};

TEST_F(HttpGetTest, AnswersByMethodPathAndForm) {
  Start({});
  // The handler knows only the exact path /metrics, so the 200 for /metrics?x=1 shows that the
  // query is cut off before the call.
  const struct {
    std::string request;
    std::string statusLine;
  } cases[] = {
      {"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK\r\n"},
      {"GET /metrics?x=1 HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK\r\n"},
      {"GET /metrics HTTP/1.1\n\n", "HTTP/1.1 200 OK\r\n"},
      {"GET /other HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\n"},
      {"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed\r\n"},
      {"HEAD /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed\r\n"},
      {"GET /metrics\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET /metrics HTTP/2.0\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported\r\n"},
      {"GET / metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
  };
  for (const auto& c : cases) {
    const std::string answer = Exchange(c.request);
    EXPECT_TRUE(answer.starts_with(c.statusLine)) << c.request << "\n" << answer;
  }
  // The body is "up 1" and a line feed, five bytes, which is the Content-Length expected below.
  const std::string ok = Exchange("GET /metrics HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(ok.ends_with("\r\n\r\nup 1\n")) << ok;
  EXPECT_NE(ok.find("Content-Length: 5\r\n"), std::string::npos) << ok;
  EXPECT_NE(Exchange("PUT / HTTP/1.1\r\n\r\n").find("Allow: GET\r\n"), std::string::npos);
}

TEST_F(HttpGetTest, HeadAtTheCapIsTakenOneByteMoreIsNot) {
  Start({.hostPort = "", .maxHeadBytes = 64});
  const std::string start = "GET /metrics HTTP/1.1\r\nX: ";
  // start is 26 bytes, so 34 letters and the 4 closing bytes make exactly 64; over has 35 letters
  // and comes to 65.
  const std::string fits = start + std::string(64 - start.size() - 4, 'a') + "\r\n\r\n";
  ASSERT_EQ(fits.size(), 64u);
  EXPECT_TRUE(Exchange(fits).starts_with("HTTP/1.1 200 ")) << fits;
  const std::string over = start + std::string(64 - start.size() - 3, 'a') + "\r\n\r\n";
  EXPECT_TRUE(Exchange(over).starts_with("HTTP/1.1 431 ")) << over;
  // An endless head is cut off at the cap, not read to its end.
  EXPECT_TRUE(Exchange(start + std::string(100000, 'a')).starts_with("HTTP/1.1 431 "));
}

TEST_F(HttpGetTest, SilentClientGets408AtTheDeadline) {
  Start({.hostPort = "", .deadline = 300ms});
  // Taken before the connect, so the measured time includes the server's whole deadline, which
  // runs from the accept.
  const auto started = std::chrono::steady_clock::now();
  const std::string answer = Exchange("GET /metrics HTTP/1.1\r\n");  // head never ends
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 408 ")) << answer;
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
}

TEST_F(HttpGetTest, ConnectionsBeyondThePerAddressCapAreClosed) {
  Start({.hostPort = "", .maxConnectionsPerHost = 1});
  const int held = Connect();
  // Sending first shows the held connection has been taken before the next one comes.
  ::send(held, "GET", 3, MSG_NOSIGNAL);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  std::string refused;
  // The accept loop may not have reached the held connection yet: retry until it is refused.
  for (;;) {
    refused = Exchange("GET /metrics HTTP/1.1\r\n\r\n");
    if (refused.empty() || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(refused, "");
  ::send(held, " /metrics HTTP/1.1\r\n\r\n", 23, MSG_NOSIGNAL);
  EXPECT_TRUE(ReadAll(held).starts_with("HTTP/1.1 200 "));
  // Its place is free again once it has been answered.
  std::string later;
  // An empty reply means the place was not free yet, so the request is repeated for up to five
  // seconds.
  for (auto until = std::chrono::steady_clock::now() + 5s;
       later.empty() && std::chrono::steady_clock::now() < until;) {
    later = Exchange("GET /metrics HTTP/1.1\r\n\r\n");
  }
  EXPECT_TRUE(later.starts_with("HTTP/1.1 200 ")) << later;
}

}  // namespace
}  // namespace mmlgw::net
