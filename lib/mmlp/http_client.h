// One call to the management system's HTTP API.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/mmlp/render.h"

namespace mmlgw::mmlp {

struct HttpRequest {
  std::string method;  // "GET", "PUT", "POST", "PATCH" or "DELETE"
  std::string uri;     // absolute; the path is sent exactly as built
  // Sent in this order; an empty value is sent as an empty header, not dropped.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // sent with a Content-Length; none: no body at all
};

struct HttpLimits {
  int64_t connectTimeoutSeconds = 10;
  int64_t requestTimeoutSeconds = 300;  // the whole call, answer included
};

// Sends the request on a client of its own (no connection, cookie or setting survives the call)
// and waits for the answer. Every status code is an answer; redirects are not followed. Fails,
// with the transport's message, only when no answer arrived in time (bad URI, refused
// connection, time limit, connection closed before the whole answer). A limit of 0 or less is
// no limit.
std::expected<HttpAnswer, std::string> SendHttpRequest(const HttpRequest& request,
                                                       const HttpLimits& limits);

}  // namespace mmlgw::mmlp
