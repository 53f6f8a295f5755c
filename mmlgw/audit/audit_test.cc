#include "mmlgw/audit/audit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace mmlgw::audit {
namespace {

using std::chrono::steady_clock;
using std::chrono::system_clock;

// A trail writing into a string, on clocks the test moves.
struct Fixture {
  std::string written;
  std::vector<std::string> reports;
  bool failing = false;
  // The 42 microseconds check the zero padding of the fraction, which must come out as ".000042".
  system_clock::time_point wall =
      system_clock::from_time_t(1729854001) + std::chrono::microseconds(42);
  steady_clock::time_point steady{};
  // The lambdas hold the address of the Fixture, so it must stay where it was built. Declared
  // last, the trail is built after the members they use and destroyed before them.
  AuditTrail trail{[this](std::string_view line) -> std::expected<void, std::string> {
                     if (failing) return std::unexpected("disk full");
                     written += line;
                     return {};
                   },
                   [this](std::string_view error) { reports.emplace_back(error); },
                   [this] { return wall; }, [this] { return steady; }};

  std::vector<nlohmann::json> Lines() const {
    std::vector<nlohmann::json> lines;
    size_t from = 0;
    for (size_t end; (end = written.find('\n', from)) != std::string::npos; from = end + 1) {
      lines.push_back(nlohmann::json::parse(written.substr(from, end - from)));
    }
    // After the loop `from` is one past the last line feed; anything beyond it is an unfinished
    // line. Empty output passes, with 0 on both sides.
    EXPECT_EQ(from, written.size()) << "a line without its line feed";
    return lines;
  }
};

const Party kAlice{.service = "ssh", .user = "alice", .peer = "192.0.2.7:50022", .session = 3};

TEST(AuditTrail, EventsCarryWhoWhereAndOutcome) {
  setenv("TZ", "CST-8", 1);
  tzset();
  Fixture f;
  f.trail.Login(kAlice, Outcome::kFailed, "wrong user name or password");
  f.trail.Login(kAlice, Outcome::kOk);
  f.trail.Command(kAlice, "LST CELL:", {.failed = false, .httpStatus = 200, .retCode = 0},
                  std::chrono::microseconds(12345));
  f.trail.Command(kAlice, "ADD CELL:X=1", {.failed = true, .httpStatus = 404, .retCode = 7},
                  std::chrono::milliseconds(3));
  f.trail.Command(kAlice, "time", {}, std::chrono::microseconds(5));
  f.trail.Logout(kAlice);
  f.trail.Drop({.service = "telnet", .user = "bob", .peer = "[2001:db8::1]:23", .session = 4},
               "connection closed");
  f.trail.Command(kAlice, "LST BOARD:", {.retCode = -1, .interrupted = true},
                  std::chrono::milliseconds(40));

  const auto lines = f.Lines();
  ASSERT_EQ(lines.size(), 8u) << f.written;
  EXPECT_EQ(lines[0]["time"], "2024-10-25T19:00:01.000042+08:00");
  for (const auto& line : lines) {
    EXPECT_TRUE(line.contains("session")) << line;
  }
  EXPECT_EQ(lines[0]["event"], "login");
  EXPECT_EQ(lines[0]["service"], "ssh");
  EXPECT_EQ(lines[0]["user"], "alice");
  EXPECT_EQ(lines[0]["peerAddr"], "192.0.2.7");
  EXPECT_EQ(lines[0]["peerPort"], 50022);
  EXPECT_EQ(lines[0]["session"], 3);
  EXPECT_EQ(lines[0]["outcome"], "failed");
  EXPECT_EQ(lines[0]["reason"], "wrong user name or password");
  EXPECT_EQ(lines[1]["outcome"], "ok");
  EXPECT_FALSE(lines[1].contains("reason"));

  EXPECT_EQ(lines[2]["event"], "command");
  EXPECT_EQ(lines[2]["command"], "LST CELL:");
  EXPECT_EQ(lines[2]["outcome"], "ok");
  EXPECT_EQ(lines[2]["retCode"], 0);
  EXPECT_EQ(lines[2]["httpStatus"], 200);
  EXPECT_DOUBLE_EQ(lines[2]["durationMs"].get<double>(), 12.345);
  EXPECT_EQ(lines[3]["outcome"], "failed");
  EXPECT_EQ(lines[3]["retCode"], 7);
  EXPECT_EQ(lines[3]["httpStatus"], 404);
  EXPECT_FALSE(lines[3].contains("reason"));
  // A built-in word: no API call, no RetCode.
  EXPECT_EQ(lines[4]["outcome"], "ok");
  EXPECT_FALSE(lines[4].contains("retCode"));
  EXPECT_FALSE(lines[4].contains("httpStatus"));

  EXPECT_EQ(lines[5]["event"], "logout");
  EXPECT_EQ(lines[6]["event"], "drop");
  EXPECT_EQ(lines[6]["service"], "telnet");
  EXPECT_EQ(lines[6]["peerAddr"], "2001:db8::1");
  EXPECT_EQ(lines[6]["peerPort"], 23);
  EXPECT_EQ(lines[6]["reason"], "connection closed");
  // Stopped by its operator: failed, and why, beside the outcome.
  EXPECT_NE(
      f.written.find(
          R"("command":"LST BOARD:","outcome":"failed","reason":"interrupted","retCode":-1,)"),
      std::string::npos)
      << f.written;
}

// What a client types or sends as its name reaches the file as the other logs keep outside
// text: no escape sequence, no line break that could forge an entry, no invalid UTF-8 that would
// make the line unreadable as JSON.
TEST(AuditTrail, OutsideTextIsMadeSafe) {
  Fixture f;
  Party party = kAlice;
  party.user = "mallory\x1b[2J";
  f.trail.Command(party, "LST CELL:\x1b]0;owned\x07\n{\"event\":\"logout\"}\xff", {}, {});
  ASSERT_EQ(f.written.find('\x1b'), std::string::npos) << f.written;
  const auto lines = f.Lines();
  ASSERT_EQ(lines.size(), 1u) << f.written;
  EXPECT_EQ(lines[0]["user"], "mallory^[[2J");
  const std::string command = lines[0]["command"];
  // Only the start is compared, so the form that the invalid last byte 0xff takes is left open.
  EXPECT_TRUE(command.starts_with("LST CELL:^[]0;owned^G\\n{\"event\":\"logout\"}")) << command;
}

TEST(AuditTrail, OversizedOutsideTextIsCut) {
  Fixture f;
  Party party = kAlice;
  // 266 bytes against a limit of 256 leave 10 to be noted; the command below exceeds its limit by
  // the 4 bytes of "tail".
  party.user = std::string(kMaxUserBytes + 10, 'u');
  f.trail.Command(party, std::string(kMaxCommandBytes, 'c') + "tail", {}, {});
  const auto lines = f.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["user"], std::string(kMaxUserBytes, 'u') + "... (10 bytes more)");
  EXPECT_EQ(lines[0]["command"], std::string(kMaxCommandBytes, 'c') + "... (4 bytes more)");
}

TEST(AuditTrail, ConcurrentLinesStayWhole) {
  Fixture f;
  std::vector<std::thread> threads;
  // Long enough to make interleaving likely to show, yet under kMaxCommandBytes, so no line is
  // cut.
  const std::string longLine(20000, 'x');
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&f, &longLine, t] {
      for (int i = 0; i < 200; ++i) {
        Party party = kAlice;
        party.session = static_cast<uint64_t>(t);
        // The sink appends to a plain string without a lock of its own; the one in Emit is all
        // that keeps these threads apart.
        f.trail.Command(party, longLine, {}, {});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const auto lines = f.Lines();  // each must parse on its own
  // 8 threads with 200 lines each.
  EXPECT_EQ(lines.size(), 1600u);
}

TEST(AuditTrail, LostLinesAreReportedOnceAMinute) {
  Fixture f;
  f.failing = true;
  f.trail.Logout(kAlice);
  f.trail.Logout(kAlice);
  // At 59 seconds the failure stays silent. One second later the difference equals the interval,
  // is no longer below it, and the second report comes.
  f.steady += std::chrono::seconds(59);
  f.trail.Logout(kAlice);
  EXPECT_EQ(f.reports, std::vector<std::string>{"disk full"});
  f.steady += std::chrono::seconds(1);
  f.trail.Logout(kAlice);
  EXPECT_EQ(f.reports.size(), 2u);
  // Writing again works the moment the sink does.
  f.failing = false;
  f.trail.Logout(kAlice);
  // The four lines lost earlier are not kept for a retry, so only the last one is there.
  EXPECT_EQ(f.Lines().size(), 1u);
}

TEST(AuditTrail, SplitPeer) {
  const struct {
    std::string_view peer;
    std::string host;
    int port;
  } cases[] = {
      {"192.0.2.7:22", "192.0.2.7", 22},
      {"[::1]:2222", "::1", 2222},
      {"::1", "::1", 0},
      {"", "", 0},
      {"host:notaport", "host:notaport", 0},
  };
  // The cases without a usable port must return the peer unchanged, with port 0.
  for (const auto& c : cases) {
    EXPECT_EQ(SplitPeer(c.peer), std::make_pair(c.host, c.port)) << c.peer;
  }
}

TEST(AuditTrail, SessionNumbersAreUnique) {
  // The counter belongs to the process and other tests may have drawn from it, so only the step
  // between two calls is checked, not the first value.
  const uint64_t first = NextSession();
  EXPECT_GT(first, 0u);
  EXPECT_EQ(NextSession(), first + 1);
}

// Null comes back before a file object is made, so the duration and count play no part here.
TEST(OpenAuditTrail, EmptyFileMeansOff) { EXPECT_EQ(OpenAuditTrail("", 24, 0), nullptr); }

}  // namespace
}  // namespace mmlgw::audit
