// A minimal HTTP/1.x server that answers GET requests, for the gateway's own metrics and health
// endpoints: one request per connection, then the connection is closed. Whoever reaches the port
// is anyone at all, so everything is capped: the request head (431 beyond it), the time to send
// it and to take the answer (408), the connections at one time in all and per client address
// (more are closed at once).
//
// The handler runs on the connection's thread, possibly on several at once, and must be
// thread-safe. The server must outlive Serve(); Stop() may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace mmlgw::net {

class TcpServer;

struct HttpGetOptions {
  std::string hostPort;  // "host:port" as for ListenTcp
  size_t maxHeadBytes = 8 * 1024;
  std::chrono::milliseconds deadline{5000};  // from the accept to the last byte of the answer
  int maxConnections = 16;
  int maxConnectionsPerHost = 4;
};

struct HttpGetAnswer {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
};

// `path` is the request target without its query; the handler answers 404 itself for a path it
// does not know.
using HttpGetHandler = std::function<HttpGetAnswer(std::string_view path)>;

class HttpGetServer {
 public:
  // Opens the listener; the error is worded as ListenTcp words it.
  static std::expected<std::unique_ptr<HttpGetServer>, std::string> Listen(HttpGetOptions options,
                                                                           HttpGetHandler handler);
  ~HttpGetServer();
  HttpGetServer(const HttpGetServer&) = delete;
  HttpGetServer& operator=(const HttpGetServer&) = delete;

  // Accepts and serves connections, each on a thread of its own, until Stop().
  void Serve();
  void Stop();
  // The port listened on (useful when the options asked for port 0).
  uint16_t port() const;

 private:
  explicit HttpGetServer(std::unique_ptr<TcpServer> server);
  const std::unique_ptr<TcpServer> server_;
};

// The reason phrase of the statuses this server sends.
std::string_view ReasonPhrase(int status);

}  // namespace mmlgw::net
