// Resources kept between uses, by key: the API client's idle connections.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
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
// A Take may wait for a resource of its key to be handed back. A waiting Take is handed the next
// one given back to its key (the longest waiting first) directly: a resource handed over is never
// idle, so it neither counts against the limits nor makes room.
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

  // The newest idle resource of `key`. With none, waits up to `wait` (on the steady clock, not
  // the pool's own) for one handed back to `key`; an empty one if none came.
  Resource Take(const std::string& key, Clock::duration wait = {}) {
    std::vector<Resource> dropped;
    std::unique_lock lock(mutex_);  // declared after `dropped`: released before it is destroyed
    DropExpired(dropped);
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
      if (it->key == key) {
        Resource taken = std::move(it->resource);
        idle_.erase(std::next(it).base());
        return taken;
      }
    }
    if (wait <= Clock::duration::zero()) return Resource{};
    Waiter waiter(key);
    waiters_.push_back(&waiter);
    // Unlisted however the wait ends, before `lock` is released: nothing may point to the waiter
    // once this Take returns.
    struct Unlist {
      std::vector<Waiter*>& waiters;
      Waiter& waiter;
      ~Unlist() {
        if (!waiter.served) std::erase(waiters, &waiter);
      }
    } unlist{waiters_, waiter};
    waiter.ready.wait_for(lock, wait, [&] { return waiter.served; });
    return std::move(waiter.handed);
  }

  // How many Takes of `key` are waiting.
  size_t Waiting(const std::string& key) {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(
        std::ranges::count_if(waiters_, [&](const Waiter* waiter) { return waiter->key == key; }));
  }

  // Hands `resource` to a Take of `key` that is waiting, or keeps it for a later one.
  void Give(const std::string& key, Resource resource) {
    std::vector<Resource> dropped;
    std::lock_guard lock(mutex_);  // declared after `dropped`: released before it is destroyed
    DropExpired(dropped);
    auto waiting = std::ranges::find_if(waiters_, [&](const Waiter* w) { return w->key == key; });
    if (waiting != waiters_.end()) {
      Waiter& waiter = **waiting;
      waiters_.erase(waiting);
      waiter.handed = std::move(resource);
      waiter.served = true;
      // Under the lock: once it is released the waiter may see `served`, return, and take its
      // condition variable with it.
      waiter.ready.notify_one();
      return;
    }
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
  // Lives on the waiting Take's stack; listed in `waiters_` until served or given up.
  struct Waiter {
    explicit Waiter(const std::string& k) : key(k) {}
    const std::string& key;
    Resource handed{};
    bool served = false;
    std::condition_variable ready;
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
  std::vector<Idle> idle_;        // oldest first
  std::vector<Waiter*> waiters_;  // longest waiting first
};

}  // namespace mmlgw::mmlp
