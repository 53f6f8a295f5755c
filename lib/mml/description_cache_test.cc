#include "lib/mml/description_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace mmlgw::mmlp {
namespace {

using Cache = DescriptionCache<size_t>;

std::atomic<int> decodes = 0;

// Stands for a description decoder: the text's length, or a failure for a text beginning "!".
std::expected<size_t, std::string> DecodeLength(std::string_view text) {
  ++decodes;
  if (text.starts_with('!')) return std::unexpected("bad: " + std::string(text));
  return text.size();
}

// Decoded descriptions as small as nothing, ten and a hundred times their text.
size_t WeighNothing(const size_t&) { return 0; }
size_t WeighTenfold(const size_t& length) { return 10 * length; }
size_t WeighHundredfold(const size_t& length) { return 100 * length; }

int DecodesFor(Cache& cache, const std::string& text, int times) {
  const int before = decodes;
  for (int i = 0; i < times; ++i) {
    auto decoded = cache.Decode(text);
    if (text.starts_with('!')) {
      EXPECT_EQ(decoded.error(), "bad: " + text);
    } else {
      EXPECT_EQ(**decoded, text.size());
    }
  }
  return decodes - before;
}

TEST(DescriptionCacheTest, DecodesEachTextOnceUnlessItFailsOrIsTooLarge) {
  Cache cache(&DecodeLength, &WeighNothing);
  EXPECT_EQ(DecodesFor(cache, R"({"a":1})", 5), 1);
  EXPECT_EQ(DecodesFor(cache, R"({"a":2})", 5), 1);
  EXPECT_EQ(DecodesFor(cache, R"({"a":1})", 5), 0);
  EXPECT_EQ(DecodesFor(cache, "!broken", 3), 3);
  EXPECT_EQ(DecodesFor(cache, std::string(Cache::kMaxKeptTextBytes + 1, 'x'), 2), 2);
  EXPECT_EQ(DecodesFor(cache, std::string(Cache::kMaxKeptTextBytes, 'y'), 2), 1);

  // A text short enough whose description alone weighs more than the whole cache may hold.
  Cache heavy(&DecodeLength, &WeighHundredfold);
  const std::string light(Cache::kMaxKeptTextBytes / 4, 's');
  EXPECT_EQ(DecodesFor(heavy, light, 2), 1);
  const std::string weighty(Cache::kMaxKeptTextBytes * 3 / 4, 'w');
  ASSERT_GT(100 * weighty.size(), Cache::kMaxKeptBytes);
  EXPECT_EQ(DecodesFor(heavy, weighty, 2), 2);
}

TEST(DescriptionCacheTest, StartsOverWhenWhatItHoldsWouldPassTheBound) {
  Cache cache(&DecodeLength, &WeighTenfold);
  auto text = [](size_t i) {
    std::string text = std::to_string(i);
    text.resize(Cache::kMaxKeptTextBytes / 4, '.');
    return text;
  };
  const size_t entryBytes = 11 * text(0).size() + Cache::kEntryBytes;
  const size_t fit = Cache::kMaxKeptBytes / entryBytes;
  for (size_t i = 0; i < fit; ++i) EXPECT_EQ(DecodesFor(cache, text(i), 1), 1);
  EXPECT_EQ(DecodesFor(cache, text(0), 1), 0);
  // One more would pass the bound: the cache starts over with it.
  EXPECT_EQ(DecodesFor(cache, text(fit), 1), 1);
  EXPECT_EQ(DecodesFor(cache, text(0), 1), 1);
  EXPECT_EQ(DecodesFor(cache, text(fit), 1), 0);
}

TEST(DescriptionCacheTest, ThreadsShareTheDecodedDescription) {
  Cache cache(&DecodeLength, &WeighNothing);
  const int before = decodes;
  std::vector<std::thread> threads;
  std::atomic<int> right = 0;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        auto decoded = cache.Decode(i % 2 ? "odd" : "even!");
        if (decoded && **decoded == (i % 2 ? 3u : 5u)) ++right;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(right, 4000);
  // Threads that miss at once each decode; after that, nobody does.
  EXPECT_LE(decodes - before, 8);
}

}  // namespace
}  // namespace mmlgw::mmlp
