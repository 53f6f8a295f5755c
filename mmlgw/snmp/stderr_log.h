// The plain log of the SNMP tasks on standard error.
//
//   stderrlog::Print("trap sent successfully");
//   stderrlog::Printf("error sending trap: {}", err);
//   stderrlog::PrintfAndExit("Error in listen: {}", err);   // writes the line, then exits 1
//
// Every line is "yyyy/mm/dd hh:mm:ss message\n" in local time; a line feed is added when the
// message has none. Lines from different threads never interleave. This log is separate from the
// system log and is written whether or not the system log has been set up.
#pragma once

#include <fmt/format.h>

#include <string_view>

namespace mmlgw::snmpservice::stderrlog {

void Print(std::string_view message);

// Writes the line and ends the process with exit status 1. (The system log's Fatal, unlike this,
// only writes at its level and returns.)
[[noreturn]] void PrintAndExit(std::string_view message);

template <typename... Args>
void Printf(fmt::format_string<Args...> format, Args&&... args) {
  Print(fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
[[noreturn]] void PrintfAndExit(fmt::format_string<Args...> format, Args&&... args) {
  PrintAndExit(fmt::format(format, std::forward<Args>(args)...));
}

// The line as Print writes it, for a given broken-down local time; for tests.
std::string FormatLine(const struct tm& local, std::string_view message);

}  // namespace mmlgw::snmpservice::stderrlog
