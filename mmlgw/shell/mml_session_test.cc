// A typed line through the session, against an in-memory dictionary, a local peer that takes
// API calls and never answers them, and the local shell.
#include "mmlgw/shell/mml_session.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "lib/testutil/memory_sink.h"
#include "lib/testutil/test_dictionary.h"
#include "mmlgw/logmml/logmml.h"

namespace mmlgw {
namespace {

// Takes API calls one connection after the other and counts the requests. A silent one answers
// none; an answering one gives HTTP 500 with a failure answer (RetCode 5) for /bad and HTTP 200
// with an empty success answer for anything else.
class LocalApi {
 public:
  enum class Mode { kSilent, kAnswering };
  explicit LocalApi(Mode mode = Mode::kSilent) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), len);
    listen(listener_, 8);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, mode] {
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
        if (mode == Mode::kAnswering) {
          Answer(fd, request.starts_with("GET /bad "));
          close(fd);
          continue;
        }
        while (read(fd, buffer, sizeof buffer) > 0) {
        }
        close(fd);
      }
    });
  }
  ~LocalApi() {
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
  static void Answer(int fd, bool bad) {
    const std::string body =
        bad ? R"({"error":{"errorCode":5,"errorInfo":"no such item"}})" : R"({"data":[]})";
    const std::string answer = fmt::format(
        "HTTP/1.1 {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
        "Connection: close\r\n\r\n{}",
        bad ? "500 Internal Server Error" : "200 OK", body.size(), body);
    (void)!write(fd, answer.data(), answer.size());
  }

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
    LocalApi api;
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

// "LST OK:" and "LST BAD:" on an answering API.
struct Answered {
  Answered() {
    Add(dictionary, "OK", "GET", "/ok");
    Add(dictionary, "BAD", "GET", "/bad");
    settings.httpUri = api.uri();
  }
  LocalApi api{LocalApi::Mode::kAnswering};
  testutil::TestDictionary dictionary;
  const mmlp::HttpClient http;
  SessionSettings settings;
};

// Whether a line failed, and what the last command it carried out said, for each kind of line.
TEST(MmlSessionTest, OutcomeOfALine) {
  struct Case {
    const char* name;
    std::string line;
    bool failed;
    int httpStatus;
    std::optional<int64_t> retCode;
  } cases[] = {
      {"built-in word", "time", false, 0, std::nullopt},
      {"built-in word without a result", "hello", false, 0, std::nullopt},
      {"answered", "LST OK:", false, 200, 0},
      {"failure answer", "LST BAD:", true, 500, 5},
      {"parse error", "LST", true, 0, std::nullopt},
      {"not in the dictionary", "LST NOPE:", true, 0, std::nullopt},
      // The last command's answer is shown as the line's, yet an earlier failure fails it.
      {"a failure earlier on the line", "LST BAD:; LST OK:", true, 200, 0},
      {"a failure later on the line", "LST OK:; LST BAD:", true, 500, 5},
      {"failures on both sides", "LST BAD:; LST OK:; LST BAD:", true, 500, 5},
  };
  Answered answered;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedOutput output;
    MmlSession session(answered.settings, output, {answered.dictionary, answered.http});
    EXPECT_EQ(session.RunLine(c.line), MmlSession::Next::kGoOn);
    const mmlp::CommandOutcome& outcome = session.lastOutcome();
    EXPECT_EQ(outcome.Failed(), c.failed) << output.text();
    EXPECT_EQ(outcome.httpStatus, c.httpStatus);
    EXPECT_EQ(outcome.retCode, c.retCode);
    EXPECT_FALSE(outcome.interrupted);
  }
}

// Each line starts afresh; an empty line is no line and leaves the outcome before it.
TEST(MmlSessionTest, OutcomeBelongsToTheLastNonEmptyLine) {
  Answered answered;
  RecordedOutput output;
  MmlSession session(answered.settings, output, {answered.dictionary, answered.http});
  session.RunLine("LST BAD:");
  session.RunLine("   ");
  EXPECT_TRUE(session.lastOutcome().Failed());
  session.RunLine("LST OK:");
  EXPECT_FALSE(session.lastOutcome().Failed());
  session.RunLine("LST BAD:");
  session.RunLine("dsp variables");
  EXPECT_FALSE(session.lastOutcome().Failed());
  EXPECT_EQ(session.lastOutcome().httpStatus, 0);
}

// A stop requested before the line begins: nothing is asked of the API, and the line is
// interrupted.
TEST(MmlSessionTest, AStopBeforeTheLineInterruptsIt) {
  Answered answered;
  RecordedOutput output;
  MmlSession session(answered.settings, output, {answered.dictionary, answered.http});
  std::stop_source source;
  source.request_stop();
  session.RunLine("LST OK:", source.get_token());
  EXPECT_TRUE(session.lastOutcome().interrupted);
  EXPECT_TRUE(session.lastOutcome().Failed());
  EXPECT_EQ(output.text(), "RetCode = -1 operation failed: interrupted\n\n");
  EXPECT_EQ(answered.api.requests(), 0);
  // The next line is not interrupted by the one before.
  session.RunLine("time");
  EXPECT_FALSE(session.lastOutcome().interrupted);
  EXPECT_FALSE(session.lastOutcome().Failed());
}

}  // namespace
}  // namespace mmlgw
