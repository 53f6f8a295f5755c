/*
 * Holds the logger behind the process-wide log functions. InitLogger chains a rotating file, a
 * sink and a logger and installs the result through SetLogger; the header's templates reach it
 * through detail::Enabled and detail::Write. Those two load an atomic pointer without locking, and
 * null means that nothing is logged.
 */
#include "lib/log/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

namespace mmlgw::log {
namespace {

// Set during start-up and read by every thread afterwards. Loggers that were replaced (tests do
// that) stay alive until exit, so a thread that still holds one never sees it freed.
std::atomic<EmsLogger*> g_logger{nullptr};
std::mutex g_owners_mu;
std::vector<std::shared_ptr<EmsLogger>>& Owners() {
  // Never deleted, so code that logs while static objects are destroyed still finds its logger.
  static auto* owners = new std::vector<std::shared_ptr<EmsLogger>>();
  return *owners;
}

}  // namespace

void SetLogger(std::shared_ptr<EmsLogger> logger) {
  std::lock_guard lock(g_owners_mu);
  // Ownership is recorded before the pointer is published. Null only switches logging off; earlier
  // loggers stay in the list.
  if (logger) Owners().push_back(logger);
  g_logger.store(logger.get());
}

std::shared_ptr<RotatingFile> InitLogger(const std::string& file, int64_t duration, int64_t count,
                                         std::string_view prefix, LogLevel level) {
  auto writer = std::make_shared<RotatingFile>(file, duration, count);
  // The deleter's copy of `writer` keeps the file alive as long as the sink, and the logger's
  // deleter below does the same for the sink.
  auto sink = std::shared_ptr<WriteSyncer>(new writerWrapper<RotatingFile>(*writer),
                                           [writer](WriteSyncer* s) { delete s; });
  SetLogger(std::shared_ptr<EmsLogger>(NewEmsLogger3(*sink, prefix, level).release(),
                                       [sink](EmsLogger* l) { delete l; }));
  std::printf("logFile=%s, period=%lld, count=%lld, prefix=%.*s, logLevel=%.*s\n", file.c_str(),
              static_cast<long long>(duration), static_cast<long long>(count),
              static_cast<int>(prefix.size()), prefix.data(),
              static_cast<int>(LevelName(level).size()), LevelName(level).data());
  std::fflush(stdout);
  return writer;
}

LogLevel GetLevel() {
  EmsLogger* logger = g_logger.load();
  return logger ? logger->level() : LogLevel::kOff;
}

std::string_view GetLevelString() { return LevelName(GetLevel()); }

bool TraceOn() { return detail::Enabled(LogLevel::kTrace); }
bool DebugOn() { return detail::Enabled(LogLevel::kDebug); }

namespace detail {

bool Enabled(LogLevel level) {
  EmsLogger* logger = g_logger.load(std::memory_order_acquire);
  return logger && logger->Enabled(level);
}

// Loads the pointer afresh, so a logger swapped in since Enabled applies its own level.
void Write(LogLevel level, const std::source_location& where, std::string_view message) {
  if (EmsLogger* logger = g_logger.load(std::memory_order_acquire)) {
    logger->Write(level, where, message);
  }
}

}  // namespace detail
}  // namespace mmlgw::log
