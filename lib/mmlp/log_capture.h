// Test helper: installs a system logger that keeps its lines in memory.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/log/log.h"

namespace mmlgw::mmlp {

class LogCapture {
 public:
  explicit LogCapture(log::LogLevel level) {
    Kept().push_back(sink_);
    log::SetLogger(std::shared_ptr<log::EmsLogger>(log::NewEmsLogger3(*sink_, "test", level)));
  }
  ~LogCapture() { log::SetLogger(nullptr); }

  std::vector<std::string> Lines() const { return sink_->Lines(); }
  // Lines that contain `text`.
  std::vector<std::string> Matching(const std::string& text) const {
    std::vector<std::string> found;
    for (const auto& line : Lines()) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }

 private:
  class Sink final : public log::WriteSyncer {
   public:
    void Write(std::string_view line) override {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    }
    void Sync() override {}
    std::vector<std::string> Lines() const {
      std::lock_guard lock(mu_);
      return lines_;
    }

   private:
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
  };
  // Replaced loggers stay alive until exit, so their sinks must too.
  static std::vector<std::shared_ptr<Sink>>& Kept() {
    static auto* kept = new std::vector<std::shared_ptr<Sink>>();
    return *kept;
  }
  std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
};

}  // namespace mmlgw::mmlp
