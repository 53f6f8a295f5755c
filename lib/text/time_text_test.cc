#include "lib/text/time_text.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

namespace text {
namespace {

// Sets TZ for the life of the object and puts the old value back.
class ZoneFor {
 public:
  explicit ZoneFor(const char* zone) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneFor() {
    if (had_) {
      ::setenv("TZ", saved_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  bool had_ = false;
  std::string saved_;
};

TEST(FormatRfc1123Test, UsesLocalZoneAndItsAbbreviation) {
  {
    ZoneFor zone("XYZ-3");
    EXPECT_EQ(FormatRfc1123(0), "Thu, 01 Jan 1970 03:00:00 XYZ");
    EXPECT_EQ(FormatRfc1123(1797363024), "Tue, 15 Dec 2026 22:30:24 XYZ");
  }
  ZoneFor zone("UTC0");
  EXPECT_EQ(FormatRfc1123(1797363024), "Tue, 15 Dec 2026 19:30:24 UTC");
}

// The locale's own names would reach clients if the process ever took its locale from the
// environment. Debian ships the locale sources without compiled locales, so one is compiled here.
TEST(FormatRfc1123Test, NamesStayEnglishUnderAnotherLocale) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("time_text_test." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string command =
      "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "localedef cannot build de_DE.UTF-8 here";
  }
  ::setenv("LOCPATH", dir.c_str(), 1);
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    ::unsetenv("LOCPATH");
    std::filesystem::remove_all(dir);
    FAIL() << "the locale just built does not load";
  }
  // What strftime makes of the same time under that locale, to show the locale took effect.
  std::tm tm{};
  const std::time_t when = 1797363024;  // a Tuesday in December
  gmtime_r(&when, &tm);
  char localized[64];
  std::strftime(localized, sizeof localized, "%a %b", &tm);
  ZoneFor zone("UTC0");
  const std::string formatted = FormatRfc1123(when);
  const std::string stamp = LocalStamp(std::chrono::system_clock::from_time_t(when), true);
  std::setlocale(LC_ALL, "C");
  ::unsetenv("LOCPATH");
  std::filesystem::remove_all(dir);

  EXPECT_STREQ(localized, "Di Dez");
  EXPECT_EQ(formatted, "Tue, 15 Dec 2026 19:30:24 UTC");
  EXPECT_EQ(stamp, "2026/12/15 19:30:24.000000");
}

}  // namespace
}  // namespace text
