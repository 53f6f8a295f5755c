// Local time stamps shared by the log line formats.
#pragma once

#include <chrono>
#include <string>

namespace mmlgw::log {

// "yyyy/mm/dd hh:mm:ss", with ".uuuuuu" appended when `micros` is set.
std::string LocalStamp(std::chrono::system_clock::time_point when, bool micros);

}  // namespace mmlgw::log
