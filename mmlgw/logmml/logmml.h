// The MML log: what operators typed in the SSH shell and, at level "ret", what they got back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "lib/log/rotating_file.h"
#include "lib/log/write_syncer.h"

namespace mmlgw::logmml {

// 0 "ret": commands and results; 1 "cmd": commands only.
enum class MmlLevel : int { kRet = 0, kCmd = 1 };

// Line: "yyyy/mm/dd hh:mm:ss [prefix] [cmd]: message" (or "[ret]: "), one line feed added unless
// the message ends with one. Thread-safe.
class MMLLogger {
 public:
  MMLLogger(log::WriteSyncer& sink, std::string_view prefix, MmlLevel level);
  void Cmd(std::string_view message);
  void Ret(std::string_view message);
  MmlLevel level() const { return level_; }
  std::string_view levelString() const;

 private:
  // A command is one line; a result keeps its line feeds. Neither keeps control characters.
  void Output(const std::string& prefix, std::string_view message, bool oneLine);

  log::WriteSyncer& sink_;
  const std::string RET;
  const std::string CMD;
  const MmlLevel level_;
};

std::unique_ptr<MMLLogger> NewMmlLogger3(log::WriteSyncer& sink, std::string_view prefix,
                                         MmlLevel level);

// Opens the rotating file, installs the process-wide MML logger and prints the opening line.
std::shared_ptr<log::RotatingFile> InitMmlLogger(const std::string& file, int64_t duration,
                                                 int64_t count, std::string_view prefix,
                                                 MmlLevel level);
void SetMmlLogger(std::shared_ptr<MMLLogger> logger);

std::string_view GetLevelString();

namespace detail {
void Cmd(std::string_view message);
void Ret(std::string_view message);
bool RetEnabled();
}  // namespace detail

// Values are joined by single spaces, as in the system log.
template <class... Ts>
void Cmd(const Ts&... values) {
  detail::Cmd(fmt::format("{}\n", fmt::join(std::initializer_list<std::string>{
                                                 fmt::format("{}", values)...},
                                             " ")));
}

template <class... Ts>
void Ret(const Ts&... values) {
  if (!detail::RetEnabled()) return;
  detail::Ret(fmt::format("{}\n", fmt::join(std::initializer_list<std::string>{
                                                 fmt::format("{}", values)...},
                                             " ")));
}

}  // namespace mmlgw::logmml
