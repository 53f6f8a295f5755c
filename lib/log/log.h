// The process-wide system log.
//
//   log::Info("Channel closed");
//   log::Error("Failed to Get:", err);          // values joined by single spaces
//   log::Debugf("method: Get requestURI: {}", uri);  // fmt-style format
//
// Every call records the file and line of the statement that made it. Until InitLogger has run
// nothing is written, so libraries and their unit tests may log freely.
#pragma once

#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lib/log/ems_logger.h"
#include "lib/log/rotating_file.h"

namespace mmlgw::log {

// Opens the rotating file, installs the process-wide logger and prints the opening line on
// standard output. Called once, before any other thread starts.
std::shared_ptr<RotatingFile> InitLogger(const std::string& file, int64_t duration, int64_t count,
                                         std::string_view prefix, LogLevel level);

// Installs `logger` (or none) as the process-wide logger; for tests and InitLogger.
void SetLogger(std::shared_ptr<EmsLogger> logger);

LogLevel GetLevel();
std::string_view GetLevelString();

// Whether lines of the level are written. Log values are worked out before the call, so a text
// made only for the log (a description of a whole command or answer) is made under these.
bool TraceOn();
bool DebugOn();

namespace detail {

bool Enabled(LogLevel level);
void Write(LogLevel level, const std::source_location& where, std::string_view message);

template <class... Ts>
std::string Join(const Ts&... values) {
  std::string text;
  ((text += (text.empty() ? "" : " "), fmt::format_to(std::back_inserter(text), "{}", values)),
   ...);
  text += '\n';
  return text;
}

template <class... Ts>
void Values(LogLevel level, const std::source_location& where, const Ts&... values) {
  if (Enabled(level)) Write(level, where, Join(values...));
}

// A compile-time checked format string that also remembers where it was written.
template <class... Args>
struct Format {
  template <class S>
  consteval Format(const S& text, std::source_location where = std::source_location::current())
      : format(text), location(where) {}
  fmt::format_string<Args...> format;
  std::source_location location;
};

template <class... Args>
void Formatted(LogLevel level, const Format<Args...>& f, Args&&... args) {
  if (Enabled(level)) {
    Write(level, f.location, fmt::format(f.format, std::forward<Args>(args)...));
  }
}

}  // namespace detail

#define MMLGW_LOG_VALUES(Name, Level)                                                    \
  template <class... Ts>                                                                 \
  struct Name {                                                                          \
    explicit Name(const Ts&... values,                                                   \
                  std::source_location where = std::source_location::current()) {      \
      detail::Values(Level, where, values...);                                           \
    }                                                                                    \
  };                                                                                     \
  template <class... Ts>                                                                 \
  Name(const Ts&...)->Name<Ts...>;

#define MMLGW_LOG_FORMAT(Name, Level)                                                    \
  template <class... Args>                                                               \
  void Name(detail::Format<std::type_identity_t<Args>...> f, Args&&... args) {           \
    detail::Formatted<Args...>(Level, f, std::forward<Args>(args)...);                   \
  }

MMLGW_LOG_VALUES(Trace, LogLevel::kTrace)
MMLGW_LOG_VALUES(Debug, LogLevel::kDebug)
MMLGW_LOG_VALUES(Info, LogLevel::kInfo)
MMLGW_LOG_VALUES(Error, LogLevel::kError)
// Writes the line and returns; ending the process is the caller's decision.
MMLGW_LOG_VALUES(Fatal, LogLevel::kFatal)
MMLGW_LOG_FORMAT(Tracef, LogLevel::kTrace)
MMLGW_LOG_FORMAT(Debugf, LogLevel::kDebug)
MMLGW_LOG_FORMAT(Infof, LogLevel::kInfo)
MMLGW_LOG_FORMAT(Warnf, LogLevel::kWarn)
MMLGW_LOG_FORMAT(Errorf, LogLevel::kError)

#undef MMLGW_LOG_VALUES
#undef MMLGW_LOG_FORMAT

}  // namespace mmlgw::log
