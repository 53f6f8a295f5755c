// One call to the management system's HTTP API.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "lib/net/http_answer.h"

namespace mmlgw::mmlp {

struct HttpRequest {
  std::string method;  // "GET", "PUT", "POST", "PATCH" or "DELETE"
  std::string uri;     // absolute; the path is sent exactly as built
  // Sent in this order; an empty value is sent as an empty header, not dropped.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // sent with a Content-Length; none: no body at all
};

inline constexpr size_t kMaxIdleConnections = 2;  // per origin (scheme, host and port)
inline constexpr size_t kMaxIdleHandles = 16;    // of all origins together
inline constexpr std::chrono::seconds kMaxIdleAge{90};
// How long a call waits for a running call's connection instead of opening one (see below).
inline constexpr std::chrono::milliseconds kWaitForBusyConnection{5};

struct HttpLimits {
  int64_t connectTimeoutSeconds = 10;
  int64_t requestTimeoutSeconds = 300;  // the whole call, answer included
  int64_t maxAnswerBytes = int64_t{64} << 20;  // of the body; the headers are libcurl's to bound
};

// The client of the management system's API: its limits, the connections it keeps between
// calls, the DNS cache its calls share and the count of its running calls. Made once at start
// and handed to whatever calls the API; any thread may call it.
//
// Send sends the request and waits for the answer. Every status code is an answer; redirects are not
// followed. Fails, with the transport's message, when no answer arrived in time (bad URI,
// refused connection, time limit, connection closed before the whole answer), and with
// "answer body exceeds the limit of N bytes" as soon as the Content-Length or the bytes read
// pass maxAnswerBytes; the rest of such a body is not read. A limit of 0 or less is no limit.
// Any thread may call.
//
// When `stop` is requested (from any thread) before the answer is whole, the call ends at once
// and fails with text::kInterrupted (lib/text/interrupted.h), the text alone; a stop requested
// before the call sends nothing.
//
// Connections are kept open between calls, from every thread, and the next call to the same
// origin takes one, however many calls are running; so a command normally opens no new one. At
// most kMaxIdleConnections per origin stay idle (kMaxIdleHandles in all), each for at most
// kMaxIdleAge: the age is checked whenever a call takes or hands back a connection, so with no
// calls at all the idle ones stay open. An idle connection holds three descriptors: its socket
// and its client's wake-up pair. Nothing else survives a call (no cookies, no settings). A kept
// connection that the server has closed in the meantime is replaced by libcurl without an error.
// POST and PATCH go on a new connection: a kept one that dies under them would make libcurl send
// them a second time. A call that fails, or is stopped, keeps nothing.
//
// A call that finds no idle connection while more other calls to its origin are running than may
// stay idle waits up to kWaitForBusyConnection for one of them to hand its connection over, and
// only then opens one. Without the wait, under many shells at once, the idle limit closes one of
// any three connections that come back together, and the next call opens a new one: a handshake
// for the client and a new connection's set-up for the server every few commands. A connection
// handed over is never idle, so the limit holds as it is.
//
// A call that is still running when the client is destroyed keeps what it uses alive until it
// ends.
class HttpClient {
 public:
  explicit HttpClient(HttpLimits limits = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const HttpLimits& limits() const { return limits_; }

  std::expected<HttpAnswer, std::string> Send(const HttpRequest& request,
                                              std::stop_token stop = {}) const;

  struct State;

 private:
  const HttpLimits limits_;
  std::shared_ptr<State> state_;
};

}  // namespace mmlgw::mmlp
