#include "lib/snmp/lru_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace snmp {
namespace {

TEST(LruCache, ARecentlyUsedPeerOutlivesAFloodOfNewKeys) {
  LruCache<std::string, int> cache(1024);
  cache.Insert("peer", 7);
  for (int i = 0; i < 2000; ++i) {
    cache.Insert("unknown-" + std::to_string(i), i);
    // The peer talks now and then, far less often than the flood fills the table.
    if (i % 500 == 0) {
      int* peer = cache.Find("peer");
      ASSERT_NE(peer, nullptr) << "evicted after " << i << " unknown keys";
      EXPECT_EQ(*peer, 7);
    }
  }
  EXPECT_NE(cache.Find("peer"), nullptr);
  EXPECT_EQ(cache.size(), 1024u);
  EXPECT_EQ(cache.Find("unknown-0"), nullptr);    // used longest ago
  EXPECT_EQ(cache.Find("unknown-976"), nullptr);  // the last of the evicted
  ASSERT_NE(cache.Find("unknown-977"), nullptr);  // the oldest still there
  EXPECT_EQ(*cache.Find("unknown-1999"), 1999);
}

TEST(LruCache, AnUnusedEntryGoesFirstAndAReplacedOneTakesNoRoom) {
  LruCache<std::string, int> cache(2);
  cache.Insert("a", 1);
  cache.Insert("b", 2);
  cache.Insert("a", 10);  // the same key again: replaced, and now the most recent
  EXPECT_EQ(cache.size(), 2u);
  cache.Insert("c", 3);
  EXPECT_EQ(cache.Find("b"), nullptr);
  ASSERT_NE(cache.Find("a"), nullptr);
  EXPECT_EQ(*cache.Find("a"), 10);
  cache.Find("c");
  cache.Insert("d", 4);  // "a" was used before "c"
  EXPECT_EQ(cache.Find("a"), nullptr);
  EXPECT_NE(cache.Find("c"), nullptr);
  EXPECT_NE(cache.Find("d"), nullptr);
}

TEST(LruCache, ACapacityOfZeroStillKeepsTheLatest) {
  LruCache<std::string, int> cache(0);
  cache.Insert("a", 1);
  cache.Insert("b", 2);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_NE(cache.Find("b"), nullptr);
}

}  // namespace
}  // namespace snmp
