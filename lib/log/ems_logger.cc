/*
 * Turns a log call into one finished line and hands it to the sink. EmsLogger::Write drops entries
 * below its fixed level and passes the others to that level's LineWriter, whose Output adds
 * prefix, time and source position. The writers share the sink but not a mutex, so different
 * levels may call the sink at once.
 */
#include "lib/log/ems_logger.h"

#include <fmt/format.h>

#include "lib/text/safe_text.h"
#include "lib/text/time_text.h"

namespace mmlgw::log {
namespace {

std::string_view BaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  // Without a slash the path is returned whole; the result is a view into the caller's text.
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string_view LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kTrace: return "trace";
    case LogLevel::kDebug: return "debug";
    case LogLevel::kInfo: return "info";
    case LogLevel::kWarn: return "warn";
    case LogLevel::kError: return "error";
    case LogLevel::kFatal: return "fatal";
    case LogLevel::kOff: return "off";
  }
  // Reached only by a value outside the enumeration, such as one cast from an integer.
  return "off";
}

void LineWriter::Output(const std::source_location& where, std::string_view message) {
  std::string line = prefix_;
  line += text::LocalStamp(std::chrono::system_clock::now(), /*micros=*/true);
  line += fmt::format(" {}:{}: ", BaseName(where.file_name()), where.line());
  // One entry is one line, whatever the message holds: texts from outside (answers, banners,
  // values) could otherwise forge entries or send escape sequences to whoever reads the log.
  if (message.ends_with('\n')) message.remove_suffix(1);
  if (text::IsLogLineSafe(message)) {
    line += message;
  } else {
    line += text::LogLineSafe(message);
  }
  line += '\n';
  // Locked only for the write, so threads format in parallel; the time was read earlier, so
  // neighbouring lines can be slightly out of time order.
  std::lock_guard lock(mu_);
  sink_.Write(line);
}

EmsLogger::EmsLogger(WriteSyncer& sink, std::string_view prefix, LogLevel level)
    : TRACE(sink, fmt::format("[{}] [trace] ", prefix)),
      DEBUG(sink, fmt::format("[{}] [debug] ", prefix)),
      INFO(sink, fmt::format("[{}] [info ] ", prefix)),
      WARN(sink, fmt::format("[{}] [warn ] ", prefix)),
      ERROR(sink, fmt::format("[{}] [error] ", prefix)),
      FATAL(sink, fmt::format("[{}] [fatal] ", prefix)),
      level_(level) {}

void EmsLogger::Write(LogLevel level, const std::source_location& where,
                      std::string_view message) {
  // With level_ at kWarn (3), a kInfo entry (2) ends here.
  if (!Enabled(level)) return;
  switch (level) {
    case LogLevel::kTrace: return TRACE.Output(where, message);
    case LogLevel::kDebug: return DEBUG.Output(where, message);
    case LogLevel::kInfo: return INFO.Output(where, message);
    case LogLevel::kWarn: return WARN.Output(where, message);
    case LogLevel::kError: return ERROR.Output(where, message);
    case LogLevel::kFatal: return FATAL.Output(where, message);
    // An entry marked kOff (6) passes Enabled unless level_ is kOff too, and is dropped here.
    case LogLevel::kOff: return;
  }
}

std::unique_ptr<EmsLogger> NewEmsLogger3(WriteSyncer& sink, std::string_view prefix,
                                         LogLevel level) {
  return std::make_unique<EmsLogger>(sink, prefix, level);
}

}  // namespace mmlgw::log
