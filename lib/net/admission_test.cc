#include "lib/net/admission.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace mmlgw::net {
namespace {

TEST(AdmissionTest, CapsInAllAndPerHost) {
  Admission admission({.maxStartups = 3, .maxStartupsPerHost = 2});
  std::vector<Admission::Startup> held;
  for (int i = 0; i < 2; ++i) held.push_back(*admission.TryStart("10.0.0.1"));
  EXPECT_EQ(admission.TryStart("10.0.0.1").error(), Admission::Refusal::kTooManyFromHost);
  // Another address still gets in, up to the cap in all.
  held.push_back(*admission.TryStart("10.0.0.2"));
  EXPECT_EQ(admission.TryStart("10.0.0.3").error(), Admission::Refusal::kTooManyStartups);
  EXPECT_EQ(admission.starting(), 3);

  // A login that ended, either way, frees its place and its address's.
  held.erase(held.begin());
  EXPECT_EQ(admission.starting(), 2);
  auto again = admission.TryStart("10.0.0.1");
  ASSERT_TRUE(again.has_value());
  again->Release();
  again->Release();  // once only
  EXPECT_EQ(admission.starting(), 2);
}

TEST(AdmissionTest, MovedPlacesAreReleasedOnce) {
  Admission admission({.maxStartups = 2, .maxStartupsPerHost = 2});
  std::optional<Admission::Startup> first(*admission.TryStart("h"));
  Admission::Startup moved = std::move(*first);
  first.reset();  // the moved-from place frees nothing
  EXPECT_EQ(admission.starting(), 1);
  // Assigning over a held place frees the old one.
  moved = *admission.TryStart("h");
  EXPECT_EQ(admission.starting(), 1);
}

TEST(AdmissionTest, NoCapsWhenZero) {
  Admission admission({.maxStartups = 0, .maxStartupsPerHost = 0});
  std::vector<Admission::Startup> held;
  for (int i = 0; i < 100; ++i) held.push_back(*admission.TryStart("h"));
  EXPECT_EQ(admission.starting(), 100);
}

TEST(LogThrottleTest, OncePerInterval) {
  LogThrottle throttle(std::chrono::hours(1));
  EXPECT_TRUE(throttle.Allow());
  EXPECT_FALSE(throttle.Allow());
  LogThrottle always(std::chrono::seconds(0));
  EXPECT_TRUE(always.Allow());
  EXPECT_TRUE(always.Allow());
}

}  // namespace
}  // namespace mmlgw::net
