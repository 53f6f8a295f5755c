#include "lib/net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "lib/metrics/metrics.h"
#include "lib/net/idle_pool.h"
#include "lib/text/interrupted.h"

namespace mmlgw::mmlp {
namespace {

// One client: a transfer handle in a multi handle of its own. The multi handle keeps the
// connection of the last transfer between calls, and its wake-up pair lets another thread end a
// transfer that waits (curl_multi_wakeup).
struct Client {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};
struct ClientDeleter {
  void operator()(Client* client) const {
    if (client->multi != nullptr && client->easy != nullptr) {
      curl_multi_remove_handle(client->multi, client->easy);  // nothing when not added
    }
    if (client->easy != nullptr) curl_easy_cleanup(client->easy);
    if (client->multi != nullptr) curl_multi_cleanup(client->multi);  // closes the connection
    delete client;
  }
};
using ClientHandle = std::unique_ptr<Client, ClientDeleter>;

ClientHandle NewClient() {
  ClientHandle client(new Client());
  client->multi = curl_multi_init();
  client->easy = curl_easy_init();
  if (client->multi == nullptr || client->easy == nullptr) return nullptr;
  // The handle keeps its last connection only.
  curl_multi_setopt(client->multi, CURLMOPT_MAXCONNECTS, 1L);
  return client;
}

// The DNS cache that every call shares. libcurl calls the lock functions around each use of it,
// from whichever thread runs a transfer.
class SharedDns {
 public:
  SharedDns() : share_(curl_share_init()) {
    if (share_ == nullptr) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &SharedDns::Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &SharedDns::Unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  ~SharedDns() {
    if (share_ != nullptr) curl_share_cleanup(share_);
  }
  SharedDns(const SharedDns&) = delete;
  SharedDns& operator=(const SharedDns&) = delete;

  // Null when libcurl could not make one: calls then simply resolve on their own.
  CURLSH* get() const { return share_; }

 private:
  static void Lock(CURL*, curl_lock_data, curl_lock_access, void* user) {
    static_cast<SharedDns*>(user)->mutex_.lock();
  }
  static void Unlock(CURL*, curl_lock_data, void* user) {
    static_cast<SharedDns*>(user)->mutex_.unlock();
  }

  CURLSH* share_;
  std::mutex mutex_;
};

// Clients between calls, each holding the connection it last used (libcurl keeps it in the
// client's multi handle), so that the next call to the same origin sends on it.
//
// libcurl's shared connection cache would keep the connections without handles, but it counts
// the connections in use against its limit: as soon as more calls run at once than the limit,
// every connection is closed when its call ends and every call opens a new one.
using IdleHandles = IdlePool<ClientHandle>;

// Counts the calls to each origin for as long as they run, so that a call can tell whether
// others to the same origin are running and will soon hand back their connections.
struct RunningCounts {
  std::mutex mutex;
  std::unordered_map<std::string, size_t> counts;
};

}  // namespace

struct HttpClient::State {
  State()
      : idle({.perKey = kMaxIdleConnections, .total = kMaxIdleHandles, .maxAge = kMaxIdleAge}) {}

  SharedDns dns;
  IdleHandles idle;  // after dns: its handles may still point at the share as they close
  RunningCounts running;
};

namespace {

// libcurl's own set-up, once for the process: its global state is not ours to tear down while
// any client may still exist.
void PrepareCurl() {
  static const bool prepared = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)prepared;
}

// Counts one call to an origin for as long as it lives.
class RunningCall {
 public:
  RunningCall(RunningCounts& calls, const std::string& origin) : calls_(calls), origin_(origin) {
    std::lock_guard lock(calls_.mutex);
    others_ = calls_.counts[origin_]++;
  }
  ~RunningCall() {
    std::lock_guard lock(calls_.mutex);
    if (auto it = calls_.counts.find(origin_); it != calls_.counts.end() && --it->second == 0) {
      calls_.counts.erase(it);
    }
  }
  RunningCall(const RunningCall&) = delete;
  RunningCall& operator=(const RunningCall&) = delete;

  // How many other calls to the origin were running when this one began.
  size_t others() const { return others_; }

 private:
  RunningCounts& calls_;
  const std::string& origin_;
  size_t others_ = 0;
};

// Keeps `client`, its transfer done and removed, reset to no options, for the next call to
// `origin`.
void KeepForLater(IdleHandles& idle, const std::string& origin, ClientHandle client) {
  curl_easy_reset(client->easy);
  // Without it the handle's clean-up, whenever it comes, would set SIGPIPE's action to ignore
  // and back for the whole process, from whichever thread drops it.
  curl_easy_setopt(client->easy, CURLOPT_NOSIGNAL, 1L);
  idle.Give(origin, std::move(client));
}

// "scheme://host:port", the unit in which connections are kept.
std::string OriginOf(CURLU* url) {
  std::string origin;
  for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, CURLU_DEFAULT_PORT) == CURLUE_OK) origin += text;
    curl_free(text);
    origin += part == CURLUPART_SCHEME ? "://" : part == CURLUPART_HOST ? ":" : "";
  }
  return origin;
}

bool Idempotent(const std::string& method) { return method != "POST" && method != "PATCH"; }

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The URI as built, dot segments included. A space (only the dictionary's own texts can still
// hold one) is sent as "%20" in the path and "+" in the query instead of failing the call.
constexpr unsigned kUrlFlags = CURLU_PATH_AS_IS | CURLU_ALLOW_SPACE | CURLU_URLENCODE;

// The most room reserved up front for an answer on the word of its Content-Length.
constexpr curl_off_t kMaxReserve = 16 << 20;

constexpr size_t kNoLimit = std::numeric_limits<size_t>::max();

struct BodySink {
  CURL* curl;
  std::string* body;
  size_t maxBytes;  // kNoLimit: none
  bool tooLarge = false;
};

// Reads the answer into one buffer, sized once from the Content-Length when the server gave one.
// Returning less than was handed in makes libcurl end the transfer with CURLE_WRITE_ERROR.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t bytes = size * count;
  if (sink->body->empty()) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length > 0) {
      if (static_cast<uint64_t>(length) > sink->maxBytes) {
        sink->tooLarge = true;
        return 0;
      }
      sink->body->reserve(static_cast<size_t>(std::min(length, kMaxReserve)));
    }
  }
  if (bytes > sink->maxBytes - sink->body->size()) {
    sink->tooLarge = true;
    return 0;
  }
  // Growing by doubling holds the old and the new buffer at once while copying, up to twice the
  // limit. The pages of a block this large are only resident once written, so room for the whole
  // limit costs nothing until it is used.
  if (bytes > sink->body->capacity() - sink->body->size() && sink->maxBytes != kNoLimit) {
    sink->body->reserve(sink->maxBytes);
  }
  sink->body->append(data, bytes);
  return bytes;
}

// Keeps the status text of the last status line ("200 OK"), so that an interim "100 Continue"
// does not stand for the answer.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    size_t space = line.find(' ');
    std::string_view status =
        space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    while (status.starts_with(' ')) status.remove_prefix(1);
    while (status.ends_with('\r') || status.ends_with('\n')) status.remove_suffix(1);
    *static_cast<std::string*>(user) = status;
  }
  return size * count;
}

// "Name;" is libcurl's way to send a header with nothing after the colon; "Name:" would drop it.
std::string HeaderLine(const std::string& name, const std::string& value) {
  if (value.empty()) return name + ";";
  return name + ": " + value;
}

// How long one wait for the transfer lasts at most, as curl_easy_perform waits; libcurl's own
// timers shorten it, and a stop ends it at once.
constexpr int kWaitMillis = 1000;

// Runs the transfer of `client` to its end: its result, nullopt when `stop` was requested before
// it ended, or the failure of the multi interface itself.
std::expected<std::optional<CURLcode>, std::string> Perform(Client& client,
                                                            const std::stop_token& stop) {
  if (CURLMcode bad = curl_multi_add_handle(client.multi, client.easy)) {
    return std::unexpected(curl_multi_strerror(bad));
  }
  // From the thread that requests the stop; gone before the client is kept or dropped.
  std::stop_callback wake(stop, [multi = client.multi] { curl_multi_wakeup(multi); });
  int running = 1;
  while (!stop.stop_requested()) {
    if (CURLMcode bad = curl_multi_perform(client.multi, &running)) {
      return std::unexpected(curl_multi_strerror(bad));
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(client.multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == client.easy) {
          return message->data.result;
        }
      }
      return CURLE_GOT_NOTHING;
    }
    if (CURLMcode bad = curl_multi_poll(client.multi, nullptr, 0, kWaitMillis, nullptr)) {
      return std::unexpected(curl_multi_strerror(bad));
    }
  }
  return std::nullopt;
}

}  // namespace

namespace {

std::expected<HttpAnswer, std::string> SendUncounted(HttpClient::State& state,
                                                     const HttpRequest& request,
                                                     const HttpLimits& limits,
                                                     const std::stop_token& stop) {
  if (stop.stop_requested()) return std::unexpected(std::string(text::kInterrupted));
  CURLSH* const dns = state.dns.get();
  curl_slist* rawHeaders = nullptr;
  for (const auto& [name, value] : request.headers) {
    rawHeaders = curl_slist_append(rawHeaders, HeaderLine(name, value).c_str());
  }
  // libcurl would otherwise hold back larger bodies waiting for "100 Continue".
  rawHeaders = curl_slist_append(rawHeaders, "Expect:");
  std::unique_ptr<curl_slist, SlistDeleter> headers(rawHeaders);

  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::unexpected("cannot create an HTTP client");
  if (CURLUcode bad = curl_url_set(url.get(), CURLUPART_URL, request.uri.c_str(), kUrlFlags)) {
    return std::unexpected(request.method + " " + request.uri + ": " + curl_url_strerror(bad));
  }

  // POST and PATCH go on a new connection: a kept one that dies under them would make libcurl
  // send them a second time.
  const std::string origin = OriginOf(url.get());
  const RunningCall running(state.running, origin);
  ClientHandle client;
  if (Idempotent(request.method)) {
    IdleHandles::Clock::duration wait{};
    if (running.others() > kMaxIdleConnections) wait = kWaitForBusyConnection;
    client = state.idle.Take(origin, wait);
  }
  if (!client) client = NewClient();
  if (!client) return std::unexpected("cannot create an HTTP client");
  CURL* curl = client->easy;

  HttpAnswer answer;
  char errorText[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(curl, CURLOPT_CURLU, url.get());
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (dns != nullptr) curl_easy_setopt(curl, CURLOPT_SHARE, dns);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  BodySink sink{curl, &answer.Body,
                limits.maxAnswerBytes > 0 ? static_cast<size_t>(limits.maxAnswerBytes)
                                          : kNoLimit};
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.Status);
  if (limits.connectTimeoutSeconds > 0) {
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connectTimeoutSeconds));
  }
  if (limits.requestTimeoutSeconds > 0) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(limits.requestTimeoutSeconds));
  }

  if (request.body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
  }
  if (request.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  auto performed = Perform(*client, stop);
  if (!performed) {
    return std::unexpected(request.method + " " + request.uri + ": " + performed.error());
  }
  // Dropped with its connection, whatever state the transfer left that in.
  if (!*performed) return std::unexpected(std::string(text::kInterrupted));
  const CURLcode code = **performed;
  curl_multi_remove_handle(client->multi, curl);
  if (sink.tooLarge) {
    return std::unexpected(request.method + " " + request.uri +
                           ": answer body exceeds the limit of " + std::to_string(sink.maxBytes) +
                           " bytes");
  }
  if (code != CURLE_OK) {
    std::string message = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
    return std::unexpected(request.method + " " + request.uri + ": " + message);
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  answer.StatusCode = static_cast<int>(status);
  // Only after a whole answer: a failed call may have left its connection in any state.
  KeepForLater(state.idle, origin, std::move(client));
  return answer;
}

}  // namespace

HttpClient::HttpClient(HttpLimits limits) : limits_(limits) {
  PrepareCurl();  // before the DNS share: libcurl's global set-up comes first
  state_ = std::make_shared<State>();
}

HttpClient::~HttpClient() = default;

std::expected<HttpAnswer, std::string> HttpClient::Send(const HttpRequest& request,
                                                        std::stop_token stop) const {
  const auto started = std::chrono::steady_clock::now();
  // Held for the call, so that a client dropped meanwhile keeps its pool until the call is done.
  const std::shared_ptr<State> state = state_;
  auto answer = SendUncounted(*state, request, limits_, stop);
  metrics::Add("mmlgw_api_requests_total",
               {{"status_class", metrics::StatusClass(answer ? answer->StatusCode : 0)}});
  metrics::ObserveSeconds("mmlgw_api_request_duration_seconds", {},
                          std::chrono::steady_clock::now() - started);
  return answer;
}

}  // namespace mmlgw::mmlp
