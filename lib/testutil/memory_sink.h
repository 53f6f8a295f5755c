// A log sink that keeps what it is given in memory, for tests that look at what was logged.
// Thread-safe: loggers write from any thread while the test reads.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/log/write_syncer.h"

namespace mmlgw::testutil {

class MemorySink final : public log::WriteSyncer {
 public:
  void Write(std::string_view line) override {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
  }
  void Sync() override {}

  // Every write so far, one entry per write.
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

  // Every write so far joined, and forgotten.
  std::string Take() {
    std::lock_guard lock(mu_);
    std::string text;
    for (const std::string& line : lines_) text += line;
    lines_.clear();
    return text;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace mmlgw::testutil
