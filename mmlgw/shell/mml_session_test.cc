// A typed line through the session, against an in-memory dictionary, a local peer that takes
// API calls and never answers them, and the local shell.
#include "mmlgw/shell/mml_session.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "lib/testutil/memory_sink.h"
#include "lib/testutil/test_dictionary.h"
#include "mmlgw/logmml/logmml.h"

namespace mmlgw {
namespace {

// Takes API calls one connection after the other and answers none; counts the requests.
class SilentApi {
 public:
  SilentApi() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), len);
    listen(listener_, 8);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        std::string request;
        char buffer[4096];
        ssize_t n;
        while (request.find("\r\n\r\n") == std::string::npos &&
               (n = read(fd, buffer, sizeof buffer)) > 0) {
          request.append(buffer, static_cast<size_t>(n));
        }
        {
          std::lock_guard lock(mutex_);
          ++requests_;
          changed_.notify_all();
        }
        while (read(fd, buffer, sizeof buffer) > 0) {
        }
        close(fd);
      }
    });
  }
  ~SilentApi() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  std::string uri() const { return "http://127.0.0.1:" + std::to_string(port_); }
  bool WaitForRequest(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return requests_ > 0; });
  }
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int requests_ = 0;
};

class RecordedOutput final : public mmlp::LocalOutput {
 public:
  void Write(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    text_.append(bytes);
  }
  bool WaitReadable(int fd) override {
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, -1);
    return true;
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

void Add(testutil::TestDictionary& dictionary, const std::string& object, const std::string& method,
         const std::string& uri, const std::string& input = "") {
  dborm::MmlCommand command;
  command.Operation = "LST";
  command.Object = object;
  dictionary.AddCommand(command);
  dborm::MmlHttpMap map;
  map.Operation = "LST";
  map.Object = object;
  map.Method = method;
  map.URI = uri;
  map.Input = input;
  dictionary.AddHttpMap(map);
}

TEST(MmlSessionTest, AStopEndsTheLineWithTheFailureLine) {
  static auto* mmlLog = new testutil::MemorySink();  // the logger outlives the test
  logmml::SetMmlLogger(logmml::NewMmlLogger3(*mmlLog, "zafel", logmml::MmlLevel::kRet));
  const std::string failure = "RetCode = -1 operation failed: interrupted\n\n";
  struct Case {
    const char* name;
    std::string line;
    std::string shown;  // what the interrupted command shows
  } cases[] = {
      {"API call", "LST SLOW:; LST NEXT:", failure},
      {"local command",
       "LST SHELL:cmd=sleep 30; LST NEXT:", "Command: sleep 30 output:\n\n\n" + failure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SilentApi api;
    testutil::TestDictionary dictionary;
    Add(dictionary, "SLOW", "GET", "/slow");
    Add(dictionary, "NEXT", "GET", "/next");
    Add(dictionary, "SHELL", "PUT", "", R"({"callFunc": "RunShellCommand"})");
    RecordedOutput output;
    SessionSettings settings;
    settings.user = "op";
    settings.httpUri = api.uri();
    const mmlp::HttpClient http;
    MmlSession session(settings, output, {dictionary, http});
    std::stop_source source;
    std::thread stopper([&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // Under way: the API has the request, or the shell has begun.
      while (!api.WaitForRequest(std::chrono::milliseconds(10)) &&
             output.text().find("output:") == std::string::npos &&
             std::chrono::steady_clock::now() < deadline) {
      }
      source.request_stop();
    });
    const auto began = std::chrono::steady_clock::now();
    mmlLog->Take();
    EXPECT_EQ(session.RunLine(c.line, source.get_token()), MmlSession::Next::kGoOn);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    stopper.join();
    EXPECT_EQ(output.text(), c.shown);
    const mmlp::CommandOutcome& outcome = session.lastOutcome();
    EXPECT_TRUE(outcome.interrupted);
    EXPECT_TRUE(outcome.Failed());
    EXPECT_EQ(outcome.retCode, -1);
    EXPECT_EQ(api.requests(), c.shown == failure ? 1 : 0) << "the line went on";
    const std::string logged = mmlLog->Take();
    EXPECT_NE(logged.find("[cmd]: " + c.line + "\n"), std::string::npos) << logged;
    // The result as every result is logged, with a line feed added.
    EXPECT_TRUE(logged.ends_with("[ret]: " + c.shown + "\n")) << logged;
  }
}

}  // namespace
}  // namespace mmlgw
