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

// Every command decodes the output and input descriptions of its dictionary row, and a
// dictionary holds few distinct ones: a description decoded once is handed out again for the
// same text. Decoding depends on the text alone, so a kept description is the one a new decode
// would give. A text that fails to decode is not kept: it is decoded (and its failure reported
// by the caller) each time, as before.
//
// Bounded: a text over kMaxKeptTextBytes is never kept, and once the kept texts would pass
// kMaxKeptBytes in all, the cache starts over. Any thread may call.
template <class Description>
class DescriptionCache {
 public:
  using Decoder = std::expected<Description, std::string> (*)(std::string_view);
  static constexpr size_t kMaxKeptTextBytes = 64 << 10;
  static constexpr size_t kMaxKeptBytes = 4 << 20;

  explicit DescriptionCache(Decoder decode) : decode_(decode) {}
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
    if (text.size() <= kMaxKeptTextBytes) {
      std::lock_guard lock(mutex_);
      if (keptBytes_ + text.size() > kMaxKeptBytes) {
        kept_.clear();
        keptBytes_ = 0;
      }
      if (kept_.emplace(std::string(text), shared).second) keptBytes_ += text.size();
    }
    return shared;
  }

 private:
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };

  const Decoder decode_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const Description>, TextHash, std::equal_to<>>
      kept_;
  size_t keptBytes_ = 0;
};

}  // namespace mmlgw::mmlp
