// Decoded descriptions of the dictionary, kept by their JSON text.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace mmlgw::mmlp {

// Every command decodes the output description of its dictionary row, and a dictionary holds few
// distinct ones: a description decoded once is handed out again for the same text. Decoding
// depends on the text alone, so a kept description is the one a new decode would give. A text
// that fails to decode is not kept: it is decoded (and its failure reported by the caller) each
// time, as before.
//
// Bounded by what it holds, not by what it was given: each entry is weighed as its text, its
// decoded description (`weigh`) and kEntryBytes of bookkeeping; a text over kMaxKeptTextBytes is
// never kept, and once the entries would weigh more than kMaxKeptBytes the cache starts over.
// Any thread may call.
template <class Description>
class DescriptionCache {
 public:
  using Decoder = std::expected<Description, std::string> (*)(std::string_view);
  using Weigher = size_t (*)(const Description&);
  static constexpr size_t kMaxKeptTextBytes = 64 << 10;
  static constexpr size_t kMaxKeptBytes = 4 << 20;
  static constexpr size_t kEntryBytes = 128;  // map node, key object, shared count

  DescriptionCache(Decoder decode, Weigher weigh) : decode_(decode), weigh_(weigh) {}
  DescriptionCache(const DescriptionCache&) = delete;
  DescriptionCache& operator=(const DescriptionCache&) = delete;

  std::expected<std::shared_ptr<const Description>, std::string> Decode(std::string_view text) {
    {
      std::lock_guard lock(mutex_);
      if (auto kept = kept_.find(text); kept != kept_.end()) return kept->second;
    }
    auto decoded = decode_(text);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    auto shared = std::make_shared<const Description>(std::move(*decoded));
    const size_t bytes = text.size() + weigh_(*shared) + kEntryBytes;
    if (text.size() > kMaxKeptTextBytes || bytes > kMaxKeptBytes) return shared;
    Map dropped;  // freed after the lock, which other sessions wait for
    {
      std::lock_guard lock(mutex_);
      if (keptBytes_ + bytes > kMaxKeptBytes) {
        dropped.swap(kept_);
        keptBytes_ = 0;
      }
      if (kept_.emplace(std::string(text), shared).second) keptBytes_ += bytes;
    }
    return shared;
  }

 private:
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  using Map =
      std::unordered_map<std::string, std::shared_ptr<const Description>, TextHash, std::equal_to<>>;

  const Decoder decode_;
  const Weigher weigh_;
  std::mutex mutex_;
  Map kept_;
  size_t keptBytes_ = 0;
};

}  // namespace mmlgw::mmlp
