#include "lib/mmlp/idle_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace mmlgw::mmlp {
namespace {

using Pool = IdlePool<std::unique_ptr<int>>;

// The pool's clock, moved by the tests.
Pool::Clock::time_point now{};
Pool::Clock::time_point Now() { return now; }

std::unique_ptr<int> Resource(int n) { return std::make_unique<int>(n); }

int Taken(Pool& pool, const std::string& key) {
  auto taken = pool.Take(key);
  return taken ? *taken : 0;
}

TEST(IdlePoolTest, NewestFirstWithinTheLimitsOfAKeyAndOfAll) {
  Pool pool({.perKey = 2, .total = 3, .maxAge = std::chrono::seconds(90)}, &Now);
  pool.Give("a", Resource(1));
  pool.Give("a", Resource(2));
  pool.Give("a", Resource(3));  // a third of "a": the oldest, 1, makes room
  pool.Give("b", Resource(4));
  pool.Give("c", Resource(5));  // a fourth in all: the oldest of all, 2, makes room
  EXPECT_EQ(Taken(pool, "a"), 3);
  EXPECT_EQ(Taken(pool, "a"), 0);
  EXPECT_EQ(Taken(pool, "c"), 5);
  EXPECT_EQ(Taken(pool, "b"), 4);
  EXPECT_EQ(Taken(pool, "b"), 0);
}

TEST(IdlePoolTest, NoneIsKeptForItsMaximumAgeOrLonger) {
  Pool pool({.perKey = 2, .total = 16, .maxAge = std::chrono::seconds(90)}, &Now);
  pool.Give("a", Resource(1));
  now += std::chrono::seconds(60);
  pool.Give("a", Resource(2));
  now += std::chrono::seconds(30);  // 1 is 90 s old, 2 is 30 s old
  EXPECT_EQ(Taken(pool, "a"), 2);
  pool.Give("a", Resource(2));
  EXPECT_EQ(Taken(pool, "a"), 2);
  EXPECT_EQ(Taken(pool, "a"), 0);
}

TEST(IdlePoolTest, NoLimitKeepsNothing) {
  Pool pool({.perKey = 0, .total = 16, .maxAge = std::chrono::seconds(90)}, &Now);
  pool.Give("a", Resource(1));
  EXPECT_EQ(Taken(pool, "a"), 0);
}

}  // namespace
}  // namespace mmlgw::mmlp
