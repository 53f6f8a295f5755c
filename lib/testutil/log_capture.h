// Installs a system logger that keeps its lines in memory for the lifetime of this object.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/log/log.h"
#include "lib/testutil/memory_sink.h"

namespace mmlgw::testutil {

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
  // Replaced loggers stay alive until exit, so their sinks must too.
  static std::vector<std::shared_ptr<MemorySink>>& Kept() {
    static auto* kept = new std::vector<std::shared_ptr<MemorySink>>();
    return *kept;
  }
  std::shared_ptr<MemorySink> sink_ = std::make_shared<MemorySink>();
};

}  // namespace mmlgw::testutil
