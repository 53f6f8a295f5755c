/*
 * Turns times into text by filling a std::tm and formatting its fields with fmt. LocalStamp breaks
 * the time down in the local zone and leaves the layout to StampText; FormatRfc1123 does its own
 * breakdown and takes names from fixed tables.
 */
#include "lib/text/time_text.h"

#include <fmt/format.h>

#include <array>

namespace text {

std::string StampText(const std::tm& when) {
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 print as 2026/12.
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", when.tm_year + 1900, when.tm_mon + 1,
                     when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
}

std::string LocalStamp(std::chrono::system_clock::time_point when, bool micros) {
  using namespace std::chrono;
  // Seconds and fraction both come from this one count, so they describe the same instant.
  const auto since = duration_cast<microseconds>(when.time_since_epoch()).count();
  const time_t secs = static_cast<time_t>(since / 1000000);
  std::tm local{};
  // localtime_r fills the caller's own struct, so concurrent calls share no result buffer.
  localtime_r(&secs, &local);
  std::string text = StampText(local);
  // Padding to six digits keeps the place value: 42 microseconds give ".000042".
  if (micros) text += fmt::format(".{:06}", since % 1000000);
  return text;
}

std::string FormatRfc1123(std::time_t when) {
  // strftime's %a and %b would follow LC_TIME.
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  localtime_r(&when, &tm);
  // tm_wday is 0 for Sunday and tm_mon 0 for January, so the order of both tables matters.
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} {}", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     tm.tm_zone ? tm.tm_zone : "");
}

}  // namespace text
