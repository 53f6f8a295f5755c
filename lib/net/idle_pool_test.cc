#include "lib/net/idle_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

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

// Blocks until `count` Takes of `key` wait, or fails the test after 10 s.
void AwaitWaiting(Pool& pool, const std::string& key, size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pool.Waiting(key) != count) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "waiting Takes of " << key;
    std::this_thread::yield();
  }
}

TEST(IdlePoolTest, AWaitingTakeIsHandedTheNextOneOfItsKeyAndNothingIsDropped) {
  Pool pool({.perKey = 2, .total = 2, .maxAge = std::chrono::seconds(90)}, &Now);
  pool.Give("b", Resource(1));
  pool.Give("b", Resource(2));  // the pool is full
  int handed = 0;
  std::thread taker([&] {
    auto r = pool.Take("a", std::chrono::seconds(10));
    handed = r ? *r : 0;
  });
  AwaitWaiting(pool, "a", 1);
  pool.Give("a", Resource(3));  // handed over: makes no room, is not kept
  taker.join();
  EXPECT_EQ(handed, 3);
  EXPECT_EQ(pool.Waiting("a"), 0u);
  EXPECT_EQ(Taken(pool, "a"), 0);
  EXPECT_EQ(Taken(pool, "b"), 2);
  EXPECT_EQ(Taken(pool, "b"), 1);
}

TEST(IdlePoolTest, WaitingTakesAreServedLongestWaitingFirstByTheirOwnKeyOnly) {
  Pool pool({.perKey = 2, .total = 16, .maxAge = std::chrono::seconds(90)}, &Now);
  int first = 0;
  int second = 0;
  std::thread one([&] {
    auto r = pool.Take("a", std::chrono::seconds(10));
    first = r ? *r : 0;
  });
  AwaitWaiting(pool, "a", 1);
  std::thread two([&] {
    auto r = pool.Take("a", std::chrono::seconds(10));
    second = r ? *r : 0;
  });
  AwaitWaiting(pool, "a", 2);
  pool.Give("b", Resource(9));  // another key's: kept, not handed to them
  EXPECT_EQ(pool.Waiting("a"), 2u);
  pool.Give("a", Resource(1));
  one.join();
  pool.Give("a", Resource(2));
  two.join();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  EXPECT_EQ(Taken(pool, "b"), 9);
}

TEST(IdlePoolTest, AWaitThatEndsWithNothingGivenBackGetsNoneAndLeavesNoWaiter) {
  Pool pool({.perKey = 2, .total = 16, .maxAge = std::chrono::seconds(90)}, &Now);
  EXPECT_FALSE(pool.Take("a", std::chrono::milliseconds(1)));
  EXPECT_EQ(pool.Waiting("a"), 0u);
  pool.Give("a", Resource(1));  // nobody waits any more: kept for the next Take
  EXPECT_EQ(Taken(pool, "a"), 1);
}

TEST(IdlePoolTest, NoLimitKeepsNothing) {
  Pool pool({.perKey = 0, .total = 16, .maxAge = std::chrono::seconds(90)}, &Now);
  pool.Give("a", Resource(1));
  EXPECT_EQ(Taken(pool, "a"), 0);
}

}  // namespace
}  // namespace mmlgw::mmlp
