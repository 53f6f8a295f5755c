/*
 * Checks Deadline's rounding in a table against one fixed instant, then against the running clock
 * with a real sleep.
 */
#include "lib/net/deadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <thread>

namespace mmlgw::net {
namespace {

using namespace std::chrono_literals;
using Clock = Deadline::Clock;

TEST(Deadline, MillisecondsLeftRoundUpUntilItPasses) {
  // Read once and passed to each call: with a fresh clock reading, the 1ns case could already have
  // passed.
  const Clock::time_point now = Clock::now();
  // The last row is 31,536,000,000 ms, more than an int holds, so it is cut to INT_MAX.
  const struct {
    Clock::duration left;
    int milliseconds;
  } cases[] = {
      {-1s, 0},
      {-1ns, 0},
      {0ns, 0},
      {1ns, 1},
      {999us, 1},
      {1ms, 1},
      {1ms + 1ns, 2},
      {1500ms, 1500},
      {2500ms + 1ns, 2501},
      {std::chrono::hours(24 * 365), INT_MAX},
  };
  for (const auto& c : cases) {
    const Deadline deadline(now + c.left);
    EXPECT_EQ(deadline.MillisecondsLeft(now), c.milliseconds) << c.left.count() << " ns";
    EXPECT_EQ(deadline.Passed(now), c.milliseconds == 0) << c.left.count() << " ns";
  }
}

// A sleep of what is left, taken a moment after the deadline was set, reaches it.
TEST(Deadline, AWaitOfWhatIsLeftEndsPastTheDeadline) {
  // The odd 500us leaves a fraction to round: with 20.4 ms left the sleep is 21 ms, where 20 could
  // end too early.
  const Deadline deadline = Deadline::In(20ms + 500us);
  std::this_thread::sleep_for(std::chrono::milliseconds(deadline.MillisecondsLeft()));
  EXPECT_TRUE(deadline.Passed());
  EXPECT_EQ(deadline.MillisecondsLeft(), 0);
}

}  // namespace
}  // namespace mmlgw::net
