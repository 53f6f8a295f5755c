// The sink a logger writes its lines to.
#pragma once

#include <string_view>

namespace mmlgw::log {

// A destination for whole log lines. Write is called once per line and must be safe to call from
// many threads; a line is either written whole or lost.
class WriteSyncer {
 public:
  virtual ~WriteSyncer() = default;
  virtual void Write(std::string_view line) = 0;
  virtual void Sync() = 0;
};

// Adapts a sink that has nothing to flush (every line goes straight to the file).
template <class Writer>
class writerWrapper final : public WriteSyncer {
 public:
  explicit writerWrapper(Writer& writer) : writer_(writer) {}
  void Write(std::string_view line) override { writer_.Write(line); }
  void Sync() override {}

 private:
  Writer& writer_;
};

}  // namespace mmlgw::log
