// The client against a raw TCP peer, for answers a real HTTP server library will not write.
#include "lib/mmlp/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace mmlgw::mmlp {
namespace {

// Accepts one connection, reads the request head (and a body of `bodyBytes`), writes `answer`
// and closes. `request` holds what arrived.
class OneShotPeer {
 public:
  explicit OneShotPeer(std::string answer, size_t bodyBytes = 0) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, 1);
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, answer = std::move(answer), bodyBytes] {
      int fd = accept(listener_, nullptr, nullptr);
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos ||
             request.size() - request.find("\r\n\r\n") - 4 < bodyBytes) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      [[maybe_unused]] ssize_t written = write(fd, answer.data(), answer.size());
      close(fd);
    });
  }
  ~OneShotPeer() {
    thread_.join();
    close(listener_);
  }
  std::string uri(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string request;

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

HttpRequest Get(const std::string& uri) {
  HttpRequest request;
  request.method = "GET";
  request.uri = uri;
  // The empty Authorization value is deliberate: RequestHeadAsBuilt checks that such a header
  // still goes out.
  request.headers = {{"Authorization", ""}, {"Accept", "application/json"}};
  return request;
}

TEST(HttpClientTest, StatusTextComesFromTheLastStatusLine) {
  // The status keeps its inner and trailing spaces and loses only the line end. After "100
  // Continue" the later status line replaces the first, and the 302 comes back as the answer
  // because redirects are not followed.
  struct Case {
    std::string answer;
    int code;
    std::string status;
    std::string body;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", 200, "200 OK", "{}"},
      {"HTTP/1.1 404 Not  Here \r\nContent-Length: 0\r\n\r\n", 404, "404 Not  Here ", ""},
      {"HTTP/1.1 201\r\nContent-Length: 1\r\n\r\nx", 201, "201", "x"},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n", 503,
       "503 Busy", ""},
      {"HTTP/1.0 302 Found\r\nLocation: http://elsewhere.invalid/\r\nContent-Length: 0\r\n\r\n",
       302, "302 Found", ""},
  };
  for (const Case& c : cases) {
    OneShotPeer peer(c.answer);
    auto answer = SendHttpRequest(Get(peer.uri("/a")), {});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->StatusCode, c.code);
    EXPECT_EQ(answer->Status, c.status);
    EXPECT_EQ(answer->Body, c.body);
  }
}

TEST(HttpClientTest, RequestHeadAsBuilt) {
  // The 7 is the length of the body {"a":1}, so the peer goes on reading until the body has
  // arrived too.
  OneShotPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 7);
  HttpRequest request = Get(peer.uri("/a/../b/%2E%2E/c?x=1+2"));
  request.method = "PUT";
  request.body = R"({"a":1})";
  ASSERT_TRUE(SendHttpRequest(request, {}).has_value());
  // Neither the ".." nor the escaped dots may be resolved, and the "+" must stay as it is.
  EXPECT_TRUE(peer.request.starts_with("PUT /a/../b/%2E%2E/c?x=1+2 HTTP/1.1\r\n")) << peer.request;
  // Sent empty, not dropped; no Expect, so the body follows at once.
  EXPECT_NE(peer.request.find("\r\nAuthorization:\r\n"), std::string::npos) << peer.request;
  EXPECT_NE(peer.request.find("\r\nContent-Length: 7\r\n"), std::string::npos) << peer.request;
  EXPECT_EQ(peer.request.find("Expect"), std::string::npos) << peer.request;
  EXPECT_TRUE(peer.request.ends_with("\r\n\r\n{\"a\":1}")) << peer.request;
}

TEST(HttpClientTest, NoWholeAnswerIsAnError) {
  // Announces ten bytes but sends four before closing, so a status line alone does not make an
  // answer.
  OneShotPeer cut("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{\"a\"");
  auto answer = SendHttpRequest(Get(cut.uri("/")), {});
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().starts_with("GET " + cut.uri("/") + ": ")) << answer.error();

  OneShotPeer silent("");
  EXPECT_FALSE(SendHttpRequest(Get(silent.uri("/")), {}).has_value());

  // The client allows http and https only, and the second text has no scheme at all.
  EXPECT_FALSE(SendHttpRequest(Get("ftp://127.0.0.1/x"), {}).has_value());
  EXPECT_FALSE(SendHttpRequest(Get("not a uri"), {}).has_value());
}

TEST(HttpClientTest, AnswerBodyBeyondTheLimitIsAnError) {
  const std::string kilobyte(1000, 'x');
  // The second case sends just 1000 bytes but announces 1001, so the announced length alone must
  // fail it. In the chunked case 3e8 is 1000 in hexadecimal, which fills the limit exactly, and
  // the one-byte chunk after it goes over.
  struct Case {
    const char* name;
    std::string answer;
    int64_t limit;
    bool fits;
  } cases[] = {
      {"exactly the limit", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + kilobyte, 1000,
       true},
      {"announced beyond it", "HTTP/1.1 200 OK\r\nContent-Length: 1001\r\n\r\n" + kilobyte,
       1000, false},
      // No length given: only the bytes received can tell.
      {"read beyond it", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + kilobyte + "y", 1000,
       false},
      {"chunked beyond it",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" + kilobyte +
           "\r\n1\r\ny\r\n0\r\n\r\n",
       1000, false},
      {"no limit", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + kilobyte + kilobyte, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneShotPeer peer(c.answer);
    auto answer = SendHttpRequest(Get(peer.uri("/big")), {.maxAnswerBytes = c.limit});
    if (c.fits) {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      // The expected size is whatever follows the head, which holds because no case that fits is
      // chunked.
      EXPECT_EQ(answer->Body.size(), c.answer.size() - c.answer.find("\r\n\r\n") - 4);
    } else {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(),
                "GET " + peer.uri("/big") + ": answer body exceeds the limit of 1000 bytes");
    }
  }
}

}  // namespace
}  // namespace mmlgw::mmlp
