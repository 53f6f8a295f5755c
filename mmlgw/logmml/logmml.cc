/*
 * Writes stamped command and result lines to a sink through one process-wide logger. The free
 * functions in detail load an atomic pointer and do nothing when it is null; SetMmlLogger swaps
 * that pointer while a separate list keeps ownership. InitMmlLogger joins a rotating file, its
 * sink wrapper and a logger, then installs the result.
 */
#include "mmlgw/logmml/logmml.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include "lib/text/safe_text.h"
#include "lib/text/time_text.h"

namespace mmlgw::logmml {
namespace {

std::atomic<MMLLogger*> g_logger{nullptr};
// Guards the owner list and the order of installs; readers of g_logger do not take it.
std::mutex g_owners_mu;
// The list only grows, and is itself never destroyed: a thread that has just loaded a raw pointer
// can finish its call after another logger is installed, or during exit.
std::vector<std::shared_ptr<MMLLogger>>& Owners() {
  static auto* owners = new std::vector<std::shared_ptr<MMLLogger>>();
  return *owners;
}

std::string_view NameOf(MmlLevel level) { return level == MmlLevel::kRet ? "ret" : "cmd"; }

}  // namespace

MMLLogger::MMLLogger(log::WriteSyncer& sink, std::string_view prefix, MmlLevel level)
    : sink_(sink),
      RET(fmt::format("[{}] [ret]: ", prefix)),
      CMD(fmt::format("[{}] [cmd]: ", prefix)),
      level_(level) {}

std::string_view MMLLogger::levelString() const { return NameOf(level_); }

// There is no level test here, so commands are logged at both levels.
void MMLLogger::Cmd(std::string_view message) { Output(CMD, message, /*oneLine=*/true); }

void MMLLogger::Ret(std::string_view message) {
  if (level_ == MmlLevel::kRet) Output(RET, message, /*oneLine=*/false);
}

void MMLLogger::Output(const std::string& prefix, std::string_view message, bool oneLine) {
  std::string line = text::LocalStamp(std::chrono::system_clock::now(), /*micros=*/false);
  line += ' ';
  line += prefix;
  // A command is one line; a result keeps its line feeds (tables are many lines) but no control
  // character of an answer reaches whoever reads the log.
  if (oneLine && message.ends_with('\n')) message.remove_suffix(1);
  line += oneLine ? text::LogLineSafe(message) : text::TerminalSafe(message);
  // For example, "hello\n" loses its line feed above and gets it back here, while a result ending
  // in "\n\n" keeps both.
  if (!line.ends_with('\n')) line += '\n';
  sink_.Write(line);
}

// The logger keeps a reference to `sink`, so the sink must live for as long as the logger can be
// called.
std::unique_ptr<MMLLogger> NewMmlLogger3(log::WriteSyncer& sink, std::string_view prefix,
                                         MmlLevel level) {
  return std::make_unique<MMLLogger>(sink, prefix, level);
}

void SetMmlLogger(std::shared_ptr<MMLLogger> logger) {
  std::lock_guard lock(g_owners_mu);
  // Ownership is recorded before the pointer is published; null stops logging but leaves earlier
  // loggers owned.
  if (logger) Owners().push_back(logger);
  g_logger.store(logger.get());
}

std::shared_ptr<log::RotatingFile> InitMmlLogger(const std::string& file, int64_t duration,
                                                 int64_t count, std::string_view prefix,
                                                 MmlLevel level) {
  auto writer = std::make_shared<log::RotatingFile>(file, duration, count);
  auto* sink = new log::writerWrapper<log::RotatingFile>(*writer);
  // The deleter removes the logger before the sink it refers to, and its copy of `writer` keeps
  // the file object alive even if the caller drops the returned pointer.
  SetMmlLogger(std::shared_ptr<MMLLogger>(NewMmlLogger3(*sink, prefix, level).release(),
                                          [sink, writer](MMLLogger* l) {
                                            delete l;
                                            delete sink;
                                          }));
  // The views need not end in NUL, hence the explicit lengths.
  std::printf("logFile=%s, period=%lld, count=%lld, prefix=%.*s, logLevel=%.*s\n", file.c_str(),
              static_cast<long long>(duration), static_cast<long long>(count),
              static_cast<int>(prefix.size()), prefix.data(),
              static_cast<int>(NameOf(level).size()), NameOf(level).data());
  std::fflush(stdout);
  return writer;
}

std::string_view GetLevelString() {
  MMLLogger* logger = g_logger.load();
  return logger ? logger->levelString() : NameOf(MmlLevel::kCmd);
}

namespace detail {

void Cmd(std::string_view message) {
  // Acquire pairs with the store in SetMmlLogger, so the logger is seen fully built.
  if (MMLLogger* logger = g_logger.load(std::memory_order_acquire)) logger->Cmd(message);
}

void Ret(std::string_view message) {
  if (MMLLogger* logger = g_logger.load(std::memory_order_acquire)) logger->Ret(message);
}

// Lets the Ret template skip formatting; MMLLogger::Ret tests the level again, since the logger
// may change in between.
bool RetEnabled() {
  MMLLogger* logger = g_logger.load(std::memory_order_acquire);
  return logger && logger->level() == MmlLevel::kRet;
}

}  // namespace detail
}  // namespace mmlgw::logmml
