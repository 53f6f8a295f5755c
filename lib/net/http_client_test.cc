// The client against a raw TCP peer, for answers a real HTTP server library will not write.
#include "lib/net/http_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace mmlgw::mmlp {
namespace {

// A listening socket on a free port of 127.0.0.1.
int ListenOnLoopback(int backlog, int& port) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(listener, backlog);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return listener;
}

// Accepts one connection, reads the request head (and a body of `bodyBytes`), writes `answer`
// and closes. `request` holds what arrived.
class OneShotPeer {
 public:
  explicit OneShotPeer(std::string answer, size_t bodyBytes = 0) {
    listener_ = ListenOnLoopback(1, port_);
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

// Answers every request on every connection with "{}", `delay` after it came, and keeps each
// connection open until the client closes it, as an HTTP/1.1 server does; records the request
// methods per connection.
class KeepAlivePeer {
 public:
  explicit KeepAlivePeer(std::chrono::microseconds delay = {}) : delay_(delay) {
    listener_ = ListenOnLoopback(64, port_);
    acceptor_ = std::thread([this] {
      for (;;) {
        int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) return;  // the listener was shut down
        std::lock_guard lock(mutex_);
        auto connection = std::make_shared<Connection>();
        connection->fd = fd;
        connections_.push_back(connection);
        workers_.emplace_back([this, connection] { Serve(*connection); });
      }
    });
  }
  ~KeepAlivePeer() {
    shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (auto& connection : connections_) {
        if (!connection->closed) shutdown(connection->fd, SHUT_RDWR);
      }
    }
    for (auto& worker : workers_) worker.join();
    close(listener_);
  }
  std::string uri(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The methods of the requests on each connection, in the order the connections came.
  std::vector<std::vector<std::string>> methods() {
    std::lock_guard lock(mutex_);
    std::vector<std::vector<std::string>> all;
    for (auto& connection : connections_) all.push_back(connection->methods);
    return all;
  }
  size_t open() {
    std::lock_guard lock(mutex_);
    return std::ranges::count_if(connections_, [](auto& c) { return !c->closed; });
  }

 private:
  struct Connection {
    int fd = -1;
    bool closed = false;
    std::vector<std::string> methods;
  };

  void Serve(Connection& connection) {
    static constexpr std::string_view kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
    std::string pending;
    char buffer[4096];
    for (;;) {
      size_t end = pending.find("\r\n\r\n");
      if (end == std::string::npos) {
        ssize_t n = read(connection.fd, buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        continue;
      }
      {
        std::lock_guard lock(mutex_);
        connection.methods.push_back(pending.substr(0, pending.find(' ')));
      }
      pending.erase(0, end + 4);
      if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
      if (write(connection.fd, kAnswer.data(), kAnswer.size()) < 0) break;
    }
    std::lock_guard lock(mutex_);
    close(connection.fd);
    connection.closed = true;
  }

  const std::chrono::microseconds delay_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Connection>> connections_;
  std::vector<std::thread> workers_;
};

HttpRequest Get(const std::string& uri) {
  HttpRequest request;
  request.method = "GET";
  request.uri = uri;
  request.headers = {{"Authorization", ""}, {"Accept", "application/json"}};
  return request;
}

TEST(HttpClientTest, StatusTextComesFromTheLastStatusLine) {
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
    auto answer = HttpClient().Send(Get(peer.uri("/a")));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->StatusCode, c.code);
    EXPECT_EQ(answer->Status, c.status);
    EXPECT_EQ(answer->Body, c.body);
  }
}

TEST(HttpClientTest, RequestHeadAsBuilt) {
  OneShotPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 7);
  HttpRequest request = Get(peer.uri("/a/../b/%2E%2E/c?x=1+2"));
  request.method = "PUT";
  request.body = R"({"a":1})";
  ASSERT_TRUE(HttpClient().Send(request).has_value());
  EXPECT_TRUE(peer.request.starts_with("PUT /a/../b/%2E%2E/c?x=1+2 HTTP/1.1\r\n")) << peer.request;
  // Sent empty, not dropped; no Expect, so the body follows at once.
  EXPECT_NE(peer.request.find("\r\nAuthorization:\r\n"), std::string::npos) << peer.request;
  EXPECT_NE(peer.request.find("\r\nContent-Length: 7\r\n"), std::string::npos) << peer.request;
  EXPECT_EQ(peer.request.find("Expect"), std::string::npos) << peer.request;
  EXPECT_TRUE(peer.request.ends_with("\r\n\r\n{\"a\":1}")) << peer.request;
}

TEST(HttpClientTest, NoWholeAnswerIsAnError) {
  OneShotPeer cut("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{\"a\"");
  HttpClient client;
  auto answer = client.Send(Get(cut.uri("/")));
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().starts_with("GET " + cut.uri("/") + ": ")) << answer.error();

  OneShotPeer silent("");
  EXPECT_FALSE(client.Send(Get(silent.uri("/"))).has_value());

  EXPECT_FALSE(client.Send(Get("ftp://127.0.0.1/x")).has_value());
  EXPECT_FALSE(client.Send(Get("not a uri")).has_value());
}

TEST(HttpClientTest, AnswerBodyBeyondTheLimitIsAnError) {
  const std::string kilobyte(1000, 'x');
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
    auto answer = HttpClient({.maxAnswerBytes = c.limit}).Send(Get(peer.uri("/big")));
    if (c.fits) {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_EQ(answer->Body.size(), c.answer.size() - c.answer.find("\r\n\r\n") - 4);
    } else {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(),
                "GET " + peer.uri("/big") + ": answer body exceeds the limit of 1000 bytes");
    }
  }
}

// Calls the peer from `threads` threads at once, `callsEach` times each, each thread pausing for
// `pause` after every call; the number of calls answered with 200.
int CallAtOnce(KeepAlivePeer& peer, int threads, int callsEach,
               std::chrono::microseconds pause = {}) {
  const HttpClient client;
  std::atomic<int> answered = 0;
  std::vector<std::thread> callers;
  for (int t = 0; t < threads; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < callsEach; ++i) {
        auto answer = client.Send(Get(peer.uri("/a")));
        if (answer && answer->StatusCode == 200) ++answered;
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
      }
    });
  }
  for (auto& caller : callers) caller.join();
  return answered;
}

TEST(HttpClientTest, CallsAtOnceKeepTheirConnectionsBetweenCalls) {
  KeepAlivePeer peer;
  constexpr int kThreads = 4;
  constexpr int kCallsEach = 50;
  ASSERT_EQ(CallAtOnce(peer, kThreads, kCallsEach), kThreads * kCallsEach);
  // A call that finds no idle connection opens one; with kept ones reused that is a few, not
  // one per call.
  EXPECT_LE(peer.methods().size(), size_t{kThreads * kCallsEach / 4});

  // Those beyond the idle limit are closed once their calls are over.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (peer.open() > kMaxIdleConnections && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LE(peer.open(), size_t{kMaxIdleConnections});
}

// Many shells at once: each call takes a while at the server, and between two calls each caller
// spends a moment of its own (drawing the answer, reading the next line). More callers are then
// between calls at once than may keep a connection idle; without waiting for a running call's
// connection about two calls in three opened a new one.
TEST(HttpClientTest, CallsBeyondTheIdleLimitWaitForARunningCallsConnection) {
  KeepAlivePeer peer(std::chrono::milliseconds(1));
  constexpr int kThreads = 16;
  constexpr int kCallsEach = 40;
  ASSERT_EQ(CallAtOnce(peer, kThreads, kCallsEach, std::chrono::milliseconds(1)),
            kThreads * kCallsEach);
  EXPECT_LE(peer.methods().size(), size_t{kThreads * kCallsEach / 10});
}

TEST(HttpClientTest, PostAndPatchOpenAConnectionOfTheirOwn) {
  KeepAlivePeer peer;
  const HttpClient client;
  for (const char* method : {"GET", "GET", "POST", "GET", "PATCH", "PUT", "DELETE"}) {
    HttpRequest request = Get(peer.uri("/a"));
    request.method = method;
    ASSERT_TRUE(client.Send(request).has_value()) << method;
  }
  // The GETs share one, and each POST and PATCH comes first on a new one (which later calls
  // may then use).
  auto connections = peer.methods();
  ASSERT_EQ(connections.size(), 3u);
  EXPECT_EQ(connections[0].front(), "GET");
  EXPECT_EQ(connections[1].front(), "POST");
  EXPECT_EQ(connections[2].front(), "PATCH");
  for (const auto& methods : connections) {
    for (size_t i = 1; i < methods.size(); ++i) {
      EXPECT_NE(methods[i], "POST");
      EXPECT_NE(methods[i], "PATCH");
    }
  }
}

// Takes connections and reads their requests, but sends no more than `start` of an answer;
// tells when a request has arrived and when the client has closed a connection.
class StalledPeer {
 public:
  explicit StalledPeer(std::string start = "") : start_(std::move(start)) {
    listener_ = ListenOnLoopback(8, port_);
    acceptor_ = std::thread([this] {
      for (;;) {
        int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) return;  // the listener was shut down
        std::lock_guard lock(mutex_);
        fds_.push_back(fd);
        workers_.emplace_back([this, fd] { Serve(fd); });
      }
    });
  }
  ~StalledPeer() {
    shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : fds_) shutdown(fd, SHUT_RDWR);
    }
    for (auto& worker : workers_) worker.join();
    for (int fd : fds_) close(fd);
    close(listener_);
  }
  std::string uri(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Whether `requests` requests (or `closed` connections closed by the client) were seen within
  // `limit`.
  bool WaitForRequests(size_t requests, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return requests_ >= requests; });
  }
  bool WaitForClosed(size_t closed, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return closed_ >= closed; });
  }

 private:
  void Serve(int fd) {
    std::string pending;
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      pending.append(buffer, static_cast<size_t>(n));
      if (pending.find("\r\n\r\n") == std::string::npos) continue;
      pending.clear();
      if (!start_.empty() && write(fd, start_.data(), start_.size()) < 0) break;
      std::lock_guard lock(mutex_);
      ++requests_;
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    ++closed_;
    changed_.notify_all();
  }

  const std::string start_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t requests_ = 0;
  size_t closed_ = 0;
  std::vector<int> fds_;
  std::vector<std::thread> workers_;
};

TEST(HttpClientTest, AStopEndsTheCallAtOnceAndKeepsNoConnection) {
  struct Case {
    const char* name;
    const char* method;
    std::string start;  // what the peer answers before it stalls
  } cases[] = {
      {"no answer", "GET", ""},
      {"no answer to a POST", "POST", ""},
      {"half a body", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{\"a\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StalledPeer peer(c.start);
    HttpRequest request = Get(peer.uri("/slow"));
    request.method = c.method;
    if (request.method == "POST") request.body = "{}";
    std::stop_source source;
    std::chrono::steady_clock::time_point stopped;
    std::thread stopper([&] {
      EXPECT_TRUE(peer.WaitForRequests(1, std::chrono::seconds(10)));
      stopped = std::chrono::steady_clock::now();
      source.request_stop();
    });
    // A limit, so that a call the stop does not end fails the test rather than hanging it.
    auto answer = HttpClient({.requestTimeoutSeconds = 5}).Send(request, source.get_token());
    const auto ended = std::chrono::steady_clock::now();
    stopper.join();
    const auto took = ended - stopped;
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "interrupted");
    // Unwoken, libcurl's wait would have ended on its own timers, some 200 ms later.
    EXPECT_LT(took, std::chrono::milliseconds(100));
    // A kept connection would stay open.
    EXPECT_TRUE(peer.WaitForClosed(1, std::chrono::seconds(5)));
  }
}

TEST(HttpClientTest, AStopRequestedBeforeTheCallSendsNothing) {
  int port = 0;
  const int listener = ListenOnLoopback(1, port);
  ASSERT_EQ(fcntl(listener, F_SETFL, O_NONBLOCK), 0);
  std::stop_source source;
  source.request_stop();
  auto answer =
      HttpClient().Send(Get("http://127.0.0.1:" + std::to_string(port) + "/a"), source.get_token());
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "interrupted");
  // The kernel completes a connection before anyone accepts it: a call that had connected would
  // have left it here.
  EXPECT_LT(accept(listener, nullptr, nullptr), 0);
  EXPECT_EQ(errno, EAGAIN);
  close(listener);
}

}  // namespace
}  // namespace mmlgw::mmlp
