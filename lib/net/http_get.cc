#include "lib/net/http_get.h"

#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "lib/net/deadline.h"
#include "lib/net/tcp_server.h"

namespace mmlgw::net {

namespace {

// Sends all of `bytes` unless the deadline passes or the client goes away.
void SendAll(int fd, std::string_view bytes, Deadline deadline) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return;
    pollfd p{fd, POLLOUT, 0};
    const int left = deadline.MillisecondsLeft();
    if (left == 0 || ::poll(&p, 1, left) <= 0) return;
  }
}

void Answer(int fd, const HttpGetAnswer& answer, Deadline deadline,
            std::string_view extraHeaders = {}) {
  const std::string head = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n{}Connection: close\r\n\r\n",
      answer.status, ReasonPhrase(answer.status), answer.contentType, answer.body.size(),
      extraHeaders);
  SendAll(fd, head, deadline);
  SendAll(fd, answer.body, deadline);
}

HttpGetAnswer Plain(int status) {
  return {.status = status,
          .contentType = "text/plain; charset=utf-8",
          .body = std::string(ReasonPhrase(status)) + "\n"};
}

// Where the head ends: after its empty line, whether lines end in CR LF or, as recipients may
// accept, in a bare LF.
size_t HeadEnd(std::string_view data) {
  const size_t crlf = data.find("\r\n\r\n");
  const size_t lf = data.find("\n\n");
  // npos is the largest size_t, so min picks whichever ending was found, the earlier if both were,
  // and npos if neither. "GET / HTTP/1.1\n\n" gives 16.
  return std::min(crlf == std::string_view::npos ? crlf : crlf + 4,
                  lf == std::string_view::npos ? lf : lf + 2);
}

// Reads the request head; the status to answer with when it cannot be used (0: the client is
// gone, nobody to answer).
std::expected<std::string, int> ReadHead(int fd, size_t maxBytes, Deadline deadline) {
  std::string head;
  std::string buffer(maxBytes + 1, '\0');
  for (;;) {
    const size_t end = HeadEnd(head);
    if (end != std::string::npos && end <= maxBytes) return head.substr(0, end);
    if (head.size() > maxBytes) return std::unexpected(431);
    pollfd p{fd, POLLIN, 0};
    const int left = deadline.MillisecondsLeft();
    if (left == 0) return std::unexpected(408);
    const int ready = ::poll(&p, 1, left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::unexpected(408);
    // Never more than one byte past the cap, whatever the client sends.
    const ssize_t got = ::recv(fd, buffer.data(), maxBytes + 1 - head.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::unexpected(0);
    head.append(buffer.data(), static_cast<size_t>(got));
  }
}

void ServeConnection(int fd, const HttpGetOptions& options, const HttpGetHandler& handler);

}  // namespace

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Unknown";
  }
}

namespace {

void ServeConnection(int fd, const HttpGetOptions& options, const HttpGetHandler& handler) {
  const Deadline deadline = Deadline::In(options.deadline);
  auto head = ReadHead(fd, options.maxHeadBytes, deadline);
  if (!head) {
    if (head.error() != 0) Answer(fd, Plain(head.error()), deadline);
    return;
  }
  const std::string_view text(*head);
  const std::string_view line = text.substr(0, text.find_first_of("\r\n"));
  const size_t space1 = line.find(' ');
  const size_t space2 = space1 == std::string_view::npos ? space1 : line.find(' ', space1 + 1);
  if (space2 == std::string_view::npos || line.find(' ', space2 + 1) != std::string_view::npos) {
    Answer(fd, Plain(400), deadline);
    return;
  }
  const std::string_view method = line.substr(0, space1);
  const std::string_view target = line.substr(space1 + 1, space2 - space1 - 1);
  const std::string_view version = line.substr(space2 + 1);
  if (!version.starts_with("HTTP/1.")) {
    Answer(fd, Plain(version.starts_with("HTTP/") ? 505 : 400), deadline);
    return;
  }
  if (method != "GET") {
    Answer(fd, Plain(405), deadline, "Allow: GET\r\n");
    return;
  }
  const std::string_view path = target.substr(0, target.find('?'));
  HttpGetAnswer answer;
  try {
    answer = handler(path);
  } catch (const std::exception&) {
    answer = Plain(500);
  }
  Answer(fd, answer, deadline);
}

}  // namespace

HttpGetServer::HttpGetServer(std::unique_ptr<TcpServer> server) : server_(std::move(server)) {}

HttpGetServer::~HttpGetServer() = default;

std::expected<std::unique_ptr<HttpGetServer>, std::string> HttpGetServer::Listen(
    HttpGetOptions options, HttpGetHandler handler) {
  TcpServerOptions serverOptions{
      .hostPort = options.hostPort,
      .admission = {.maxStartups = options.maxConnections,
                    .maxStartupsPerHost = options.maxConnectionsPerHost}};
  // A connection beyond the caps, or one no thread can be started for, is closed without a
  // word, and every accept failure is retried: the endpoint is an extra and never ends the
  // gateway. The hook, with the options and the handler in it, is held by every connection,
  // which may outlive the server.
  TcpServerHooks hooks{
      .serve = [options = std::move(options), handler = std::move(handler)](Accepted connection) {
        ServeConnection(connection.fd, options, handler);
        ::close(connection.fd);
        connection.startup.Release();
      }};
  auto server = std::make_unique<TcpServer>(std::move(serverOptions), std::move(hooks));
  if (auto started = server->Start(); !started) return std::unexpected(started.error());
  return std::unique_ptr<HttpGetServer>(new HttpGetServer(std::move(server)));
}

uint16_t HttpGetServer::port() const { return server_->port(); }

void HttpGetServer::Stop() { server_->Stop(); }

void HttpGetServer::Serve() { (void)server_->Serve(); }

}  // namespace mmlgw::net
