/*
 * Checks the health rules against a clock the test moves by hand, and the metrics text after
 * counting through a recorder, with no HTTP listener and no database. The health test walks one
 * object through its states in order, so each expectation depends on the calls above it.
 */
#include "mmlgw/monitoring/monitoring.h"

#include <gtest/gtest.h>

namespace mmlgw::monitoring {
namespace {

using namespace std::chrono_literals;

TEST(Health, NeedsTheListenerAndARecentDatabaseAnswer) {
  // Health reads this variable through the captured reference, so adding to it ages the last
  // answer without sleeping.
  std::chrono::steady_clock::time_point now{};
  Health health([&now] { return now; });
  EXPECT_FALSE(health.Healthy());  // nothing known yet
  health.DatabaseProbed(true);
  EXPECT_EQ(health.Problem(), "the SSH listener does not run");
  health.SetSshListening(true);
  EXPECT_TRUE(health.Healthy());
  // The window includes its end: an answer exactly 60 s old still counts, one of 60.001 s does
  // not.
  now += kDatabaseWindow;
  EXPECT_TRUE(health.Healthy());
  now += 1ms;
  EXPECT_FALSE(health.Healthy()) << "a probe that hangs must not leave the gateway healthy";
  health.DatabaseProbed(true);
  EXPECT_TRUE(health.Healthy());
  // A refused probe counts at once, without waiting for the window to pass.
  health.DatabaseProbed(false);
  EXPECT_EQ(health.Problem(), "the database has not answered within the last minute");
  health.DatabaseProbed(true);
  // A fresh database answer does not make up for a stopped listener.
  health.SetSshListening(false);
  EXPECT_FALSE(health.Healthy());
}

TEST(PrometheusRecorder, CountsByNameAndLabels) {
  auto recorder = NewPrometheusRecorder();
  recorder->Add("mmlgw_logins_total", {{"service", "ssh"}, {"outcome", "ok"}}, 1);
  recorder->Add("mmlgw_logins_total", {{"service", "ssh"}, {"outcome", "ok"}}, 1);
  recorder->Add("mmlgw_logins_total", {{"service", "telnet"}, {"outcome", "failed"}}, 1);
  recorder->Observe("mmlgw_mml_command_duration_seconds", {}, 0.02);
  recorder->Add("no_such_metric", {}, 1);  // ignored, not a new series
  const std::string text = Expose(*recorder);
  // The two equal label sets share one series, 1 + 1 = 2, and its labels are written in name
  // order, not in the order passed.
  EXPECT_NE(text.find("mmlgw_logins_total{outcome=\"ok\",service=\"ssh\"} 2\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("mmlgw_logins_total{outcome=\"failed\",service=\"telnet\"} 1\n"),
            std::string::npos);
  // Buckets are cumulative by upper bound: 0.02 lies above 0.01 and below 0.025, so the first
  // stays 0 and the second counts 1.
  EXPECT_NE(text.find("mmlgw_mml_command_duration_seconds_bucket{le=\"0.025\"} 1\n"),
            std::string::npos);
  EXPECT_NE(text.find("mmlgw_mml_command_duration_seconds_bucket{le=\"0.01\"} 0\n"),
            std::string::npos);
  EXPECT_NE(text.find("mmlgw_build_info{version="), std::string::npos);
  EXPECT_EQ(text.find("no_such_metric"), std::string::npos);
}

}  // namespace
}  // namespace mmlgw::monitoring
