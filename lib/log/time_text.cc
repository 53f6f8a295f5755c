/*
 * Turns a clock reading into local calendar text, splitting one microsecond count into whole
 * seconds for the calendar fields and a remainder for the fraction.
 */
#include "lib/log/time_text.h"

#include <ctime>

#include <fmt/format.h>

namespace mmlgw::log {

std::string LocalStamp(std::chrono::system_clock::time_point when, bool micros) {
  using namespace std::chrono;
  const auto since = duration_cast<microseconds>(when.time_since_epoch()).count();
  const time_t secs = static_cast<time_t>(since / 1000000);
  tm local{};
  localtime_r(&secs, &local);
  // tm counts years from 1900 and months from 0, hence the two shifts.
  std::string text =
      fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  // Padded to six digits, so a remainder of 42 is written ".000042".
  if (micros) text += fmt::format(".{:06}", since % 1000000);
  return text;
}

}  // namespace mmlgw::log
