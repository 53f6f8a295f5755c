#include "mmlgw/snmp/stderr_log.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "lib/file/file_io.h"
#include "lib/text/safe_text.h"
#include "lib/text/time_text.h"

namespace mmlgw::snmpservice::stderrlog {

namespace {

std::mutex& WriteMutex() {
  static std::mutex mutex;
  return mutex;
}

// One write(2) per line, so that a line is never split even by writers outside this log; a line
// that cannot be written is lost.
void WriteLine(const std::string& line) { file::WriteAll(STDERR_FILENO, line); }

std::string LineNow(std::string_view message) {
  time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  return FormatLine(local, message);
}

}  // namespace

std::string FormatLine(const struct tm& local, std::string_view message) {
  std::string line = text::StampText(local);
  line.push_back(' ');
  // One line per entry: values that managers set or sent could otherwise forge lines.
  if (message.ends_with('\n')) message.remove_suffix(1);
  line.append(text::LogLineSafe(message));
  line.push_back('\n');
  return line;
}

void Print(std::string_view message) {
  std::string line = LineNow(message);
  std::lock_guard lock(WriteMutex());
  WriteLine(line);
}

void PrintAndExit(std::string_view message) {
  std::string line = LineNow(message);
  {
    std::lock_guard lock(WriteMutex());
    WriteLine(line);
  }
  // The SSH, Telnet and SNMP threads are still running: std::exit would destroy static objects
  // under them and could crash on the way out. Log files are written line by line already, so
  // flushing the standard streams is all that is left to do.
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace mmlgw::snmpservice::stderrlog
