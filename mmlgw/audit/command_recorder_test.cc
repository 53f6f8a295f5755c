#include "mmlgw/audit/command_recorder.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "lib/metrics/metrics.h"

namespace mmlgw::audit {
namespace {

// Counts commands by outcome label and keeps the durations observed.
class CountingRecorder final : public metrics::Recorder {
 public:
  void Add(std::string_view name, metrics::Labels labels, double by) override {
    if (name != "mmlgw_mml_commands_total") return;
    for (const auto& [key, value] : labels) {
      if (key == "outcome") byOutcome[std::string(value)] += by;
    }
  }
  void Observe(std::string_view name, metrics::Labels, double value) override {
    if (name == "mmlgw_mml_command_duration_seconds") durations.push_back(value);
  }
  std::map<std::string, double> byOutcome;
  std::vector<double> durations;
};

CountingRecorder& Counting() {
  static auto* recorder = [] {
    auto* r = new CountingRecorder();  // installed for the rest of the process
    metrics::Install(r);
    return r;
  }();
  return *recorder;
}

mmlp::CommandOutcome Outcome(bool failed, int httpStatus, std::optional<int64_t> retCode,
                             bool interrupted = false) {
  mmlp::CommandOutcome outcome;
  outcome.failed = failed;
  outcome.httpStatus = httpStatus;
  outcome.retCode = retCode;
  outcome.interrupted = interrupted;
  return outcome;
}

const Party kAlice{.service = "ssh", .user = "alice", .peer = "192.0.2.7:50022", .session = 3};

// The audit outcome and the metrics label of every way a command can end agree.
TEST(CommandRecorder, AuditAndMetricsAgreeOnTheOutcome) {
  struct Case {
    const char* name;
    mmlp::CommandOutcome outcome;
    std::optional<int> exitStatus;  // recorded as a host command instead
    const char* expected;
  } cases[] = {
      {"built-in word", Outcome(false, 0, std::nullopt), std::nullopt, "ok"},
      {"success answer", Outcome(false, 200, 0), std::nullopt, "ok"},
      {"failure RetCode", Outcome(false, 200, 5), std::nullopt, "failed"},
      {"HTTP 404", Outcome(false, 404, std::nullopt), std::nullopt, "failed"},
      {"parse error", Outcome(true, 0, std::nullopt), std::nullopt, "failed"},
      {"interrupted", Outcome(false, 0, -1, true), std::nullopt, "failed"},
      {"exit 0", {}, 0, "ok"},
      {"exit 3", {}, 3, "failed"},
      {"killed", {}, 128 + 15, "failed"},
  };
  CountingRecorder& counted = Counting();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string written;
    AuditTrail trail(
        [&](std::string_view line) -> std::expected<void, std::string> {
          written += line;
          return {};
        },
        [](std::string_view) {});
    counted.byOutcome.clear();
    counted.durations.clear();
    const CommandRecorder recorder(&trail, kAlice);
    if (c.exitStatus) {
      recorder.RecordExit("cmd", *c.exitStatus, std::chrono::milliseconds(1500));
    } else {
      recorder.Record("cmd", c.outcome, std::chrono::milliseconds(1500));
    }
    const auto line = nlohmann::json::parse(written);
    EXPECT_EQ(line["outcome"], c.expected);
    EXPECT_EQ(line["user"], "alice");
    EXPECT_EQ(counted.byOutcome, (std::map<std::string, double>{{c.expected, 1}}));
    EXPECT_EQ(counted.durations, std::vector<double>{1.5});
  }
}

TEST(CommandRecorder, WithoutATrailOnlyCounts) {
  CountingRecorder& counted = Counting();
  counted.byOutcome.clear();
  CommandRecorder(nullptr, kAlice).RecordExit("cmd", 1, {});
  EXPECT_EQ(counted.byOutcome, (std::map<std::string, double>{{"failed", 1}}));
}

}  // namespace
}  // namespace mmlgw::audit
