#include "mmlgw/snmp/stderr_log.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "lib/text/safe_text.h"
#include "lib/text/time_text.h"

namespace mmlgw::snmpservice::stderrlog {

namespace {

std::mutex& WriteMutex() {
  static std::mutex mutex;
  return mutex;
}

// One write(2) per line, so that a line is never split even by writers outside this log.
void WriteAll(const std::string& line) {
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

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
  WriteAll(line);
}

void PrintAndExit(std::string_view message) {
  std::string line = LineNow(message);
  {
    std::lock_guard lock(WriteMutex());
    WriteAll(line);
  }
  // The SSH, Telnet and SNMP threads are still running: std::exit would destroy static objects
  // under them and could crash on the way out. Log files are written line by line already, so
  // flushing the standard streams is all that is left to do.
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace mmlgw::snmpservice::stderrlog
