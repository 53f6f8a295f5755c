/*
 * Checks that calls reach a recorder only while one is installed, and that statuses map to their
 * class at the edges of the range. The Seen recorder turns each call into a line of text, so
 * order, labels and values are compared in one go.
 */
#include "lib/metrics/metrics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mmlgw::metrics {
namespace {

struct Seen : Recorder {
  std::vector<std::string> calls;
  void Add(std::string_view name, Labels labels, double by) override {
    std::string call = "add " + std::string(name);
    for (const auto& [k, v] : labels) call += " " + std::string(k) + "=" + std::string(v);
    calls.push_back(call + " " + std::to_string(static_cast<int>(by)));
  }
  void Observe(std::string_view name, Labels, double value) override {
    calls.push_back("observe " + std::string(name) + " " + std::to_string(value));
  }
};

TEST(Metrics, NothingIsRecordedUntilARecorderIsInstalled) {
  Seen seen;
  Add("before");
  Install(&seen);
  Add("after", {{"outcome", "ok"}});
  // 1500 ms is passed on as 1.5 seconds, which to_string writes with six decimals.
  ObserveSeconds("took", {}, std::chrono::milliseconds(1500));
  // Seen is a local, so the global pointer must be cleared before the test returns.
  Install(nullptr);
  Add("again");
  EXPECT_EQ(seen.calls,
            (std::vector<std::string>{"add after outcome=ok 1", "observe took 1.500000"}));
}

TEST(Metrics, StatusClass) {
  const struct {
    int status;
    std::string_view label;
  } cases[] = {{0, "error"}, {99, "error"}, {100, "1xx"}, {200, "2xx"},  {204, "2xx"},
               {302, "3xx"}, {404, "4xx"},  {599, "5xx"}, {600, "error"}};
  for (const auto& c : cases) EXPECT_EQ(StatusClass(c.status), c.label) << c.status;
}

}  // namespace
}  // namespace mmlgw::metrics
