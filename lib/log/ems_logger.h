// The system logger: six level writers over one sink.
#pragma once

#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>

#include "lib/log/write_syncer.h"

namespace mmlgw::log {

enum class LogLevel : int { kTrace = 0, kDebug, kInfo, kWarn, kError, kFatal, kOff };

// "trace" ... "fatal", and "off" for kOff.
std::string_view LevelName(LogLevel level);

// Writes one line per call: "[prefix] [level] yyyy/mm/dd hh:mm:ss.uuuuuu file.cc:line: message".
// The header is built in local time; a line feed is added unless the message has one. Each
// line reaches the sink in one Write, under the writer's lock.
class LineWriter {
 public:
  LineWriter(WriteSyncer& sink, std::string prefix) : sink_(sink), prefix_(std::move(prefix)) {}
  void Output(const std::source_location& where, std::string_view message);

 private:
  WriteSyncer& sink_;
  const std::string prefix_;
  std::mutex mu_;
};

class EmsLogger {
 public:
  EmsLogger(WriteSyncer& sink, std::string_view prefix, LogLevel level);

  LogLevel level() const { return level_; }
  std::string_view levelString() const { return LevelName(level_); }
  bool Enabled(LogLevel level) const { return level_ != LogLevel::kOff && level >= level_; }
  void Write(LogLevel level, const std::source_location& where, std::string_view message);

 private:
  LineWriter TRACE, DEBUG, INFO, WARN, ERROR, FATAL;
  const LogLevel level_;
};

// Builds the logger for `sink` (which must outlive it) and the given settings.
std::unique_ptr<EmsLogger> NewEmsLogger3(WriteSyncer& sink, std::string_view prefix,
                                         LogLevel level);

}  // namespace mmlgw::log
