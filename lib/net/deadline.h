// A point in time that a wait must not pass, and what is left of it in the milliseconds that
// poll(2) and its kin take. One rounding rule for every such wait: up, so that a wait never ends
// before its deadline (and a loop that checks it does not spin through the last millisecond),
// but 0 once the deadline has passed.
#pragma once

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>

namespace mmlgw::net {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Deadline(Clock::time_point at) : at_(at) {}
  // `wait` from now.
  static Deadline In(Clock::duration wait) { return Deadline(Clock::now() + wait); }

  Clock::time_point At() const { return at_; }
  bool Passed() const { return Passed(Clock::now()); }
  bool Passed(Clock::time_point now) const { return now >= at_; }

  // 0 exactly when Passed(now); at most INT_MAX.
  int MillisecondsLeft() const { return MillisecondsLeft(Clock::now()); }
  int MillisecondsLeft(Clock::time_point now) const {
    if (Passed(now)) return 0;
    const int64_t left = std::chrono::ceil<std::chrono::milliseconds>(at_ - now).count();
    return static_cast<int>(std::min<int64_t>(left, INT_MAX));
  }

 private:
  Clock::time_point at_;
};

}  // namespace mmlgw::net
