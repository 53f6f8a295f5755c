// Times written as text: the stamps of the log lines and the RFC 1123 form the shells show.
//
// Contract: local time is the process's time zone (TZ) at the call. Names of days and months are
// fixed English ones and digits are ASCII, whatever the process locale says: the texts go to
// clients and log readers, not to a user of this host. Any thread may call.
#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace text {

// "yyyy/mm/dd hh:mm:ss" of a broken-down time.
std::string StampText(const std::tm& when);

// StampText of `when` in local time, with ".uuuuuu" appended when `micros` is set.
std::string LocalStamp(std::chrono::system_clock::time_point when, bool micros);

// `when` in local time in the RFC 1123 form with the zone abbreviation:
// "Tue, 15 Dec 2026 19:30:24 UTC".
std::string FormatRfc1123(std::time_t when);

}  // namespace text
