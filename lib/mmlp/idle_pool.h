// Resources kept between uses, by key: the API client's idle connections.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace mmlgw::mmlp {

// Holds idle resources (a movable owner such as a unique_ptr; an empty one stands for none) by
// key until the next use asks for one. At most `perKey` are kept for one key and `total` in
// all, none for `maxAge` or longer: handing one back makes room by dropping the oldest of its
// key, then the oldest of all; ages are checked whenever one is taken or handed back. The newest
// is taken first, being the likeliest still to work.
//
// Resources are dropped (destroyed) after the pool's lock is released, since dropping one may
// be slow (closing a connection). Any thread may call; a resource taken belongs to the taker.
template <class Resource>
class IdlePool {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    size_t perKey;
    size_t total;
    Clock::duration maxAge;
  };
  using Now = Clock::time_point (*)();

  explicit IdlePool(Limits limits, Now now = &Clock::now) : limits_(limits), now_(now) {}
  IdlePool(const IdlePool&) = delete;
  IdlePool& operator=(const IdlePool&) = delete;

  // The newest idle resource of `key`, or an empty one.
  Resource Take(const std::string& key) {
    std::vector<Resource> dropped;
    Resource taken{};
    {
      std::lock_guard lock(mutex_);
      DropExpired(dropped);
      for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
        if (it->key == key) {
          taken = std::move(it->resource);
          idle_.erase(std::next(it).base());
          break;
        }
      }
    }
    return taken;
  }

  // Keeps `resource` for a later Take of `key`.
  void Give(const std::string& key, Resource resource) {
    std::vector<Resource> dropped;
    std::lock_guard lock(mutex_);  // declared after `dropped`: released before it is destroyed
    DropExpired(dropped);
    auto sameKey = [&](const Idle& idle) { return idle.key == key; };
    if (static_cast<size_t>(std::ranges::count_if(idle_, sameKey)) >= limits_.perKey) {
      auto oldest = std::ranges::find_if(idle_, sameKey);
      if (oldest != idle_.end()) Drop(oldest, dropped);
    }
    if (idle_.size() >= limits_.total && !idle_.empty()) Drop(idle_.begin(), dropped);
    if (limits_.perKey > 0 && limits_.total > 0) {
      idle_.push_back({key, std::move(resource), now_()});
    } else {
      dropped.push_back(std::move(resource));
    }
  }

 private:
  struct Idle {
    std::string key;
    Resource resource;
    Clock::time_point since;
  };

  void Drop(typename std::vector<Idle>::iterator it, std::vector<Resource>& dropped) {
    dropped.push_back(std::move(it->resource));
    idle_.erase(it);
  }
  void DropExpired(std::vector<Resource>& dropped) {
    const auto now = now_();
    while (!idle_.empty() && now - idle_.front().since >= limits_.maxAge) {
      Drop(idle_.begin(), dropped);
    }
  }

  const Limits limits_;
  const Now now_;
  std::mutex mutex_;
  std::vector<Idle> idle_;  // oldest first
};

}  // namespace mmlgw::mmlp
