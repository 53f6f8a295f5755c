#include "lib/log/rotating_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace mmlgw::log {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::system_clock;

// A clock the test moves by hand.
struct FakeClock {
  system_clock::time_point now;
  Clock AsClock() {
    return [this] { return now; };
  }
};

class RotatingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    dir_ = fs::temp_directory_path() / ("rotate-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // 2024-10-25 11:30:00 UTC
    clock_.now = system_clock::from_time_t(1729855800);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string Read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir_;
  FakeClock clock_;
};

TEST_F(RotatingFileTest, NamePatterns) {
  const std::string base = (dir_ / "mml.log").string();
  struct Case {
    int64_t hours;
    const char* name;
  };
  for (const Case c : {Case{1, "mml.log-2024102511"}, Case{6, "mml.log-2024102506"},
                       Case{24, "mml.log-20241025"}, Case{48, "mml.log-20241024"}}) {
    RotatingFile file(base, c.hours, 3, clock_.AsClock());
    EXPECT_EQ(fs::path(file.FileNameAt(clock_.now)).filename().string(), c.name) << c.hours;
  }
}

TEST_F(RotatingFileTest, PeriodsCountFromTheEpochInLocalNames) {
  setenv("TZ", "CST-8", 1);  // eight hours ahead of UTC
  tzset();
  RotatingFile file((dir_ / "s").string(), 24, 3, clock_.AsClock());
  // The daily period starts at 00:00 UTC, which is 08:00 local: before it, the previous day.
  const auto local_0759 = system_clock::from_time_t(1729814340);  // 2024-10-25 07:59 local
  const auto local_0800 = system_clock::from_time_t(1729814400);  // 2024-10-25 08:00 local
  EXPECT_EQ(fs::path(file.FileNameAt(local_0759)).filename(), "s-20241024");
  EXPECT_EQ(fs::path(file.FileNameAt(local_0800)).filename(), "s-20241025");
}

TEST_F(RotatingFileTest, SwitchesFilesAndPointsTheLink) {
  const std::string base = (dir_ / "sys.log").string();
  RotatingFile file(base, 1, 10, clock_.AsClock());
  file.Write("first\n");
  clock_.now += std::chrono::minutes(20);
  file.Write("same hour\n");
  clock_.now += hours(1);
  file.Write("next hour\n");
  file.WaitForPruning();
  EXPECT_EQ(Files(), (std::vector<std::string>{"sys.log", "sys.log-2024102511", "sys.log-2024102512"}));
  EXPECT_EQ(Read(dir_ / "sys.log-2024102511"), "first\nsame hour\n");
  EXPECT_TRUE(fs::is_symlink(base));
  EXPECT_EQ(Read(base), "next hour\n");
  EXPECT_EQ(fs::status(dir_ / "sys.log-2024102512").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
}

TEST_F(RotatingFileTest, KeepsTheNewestCountFiles) {
  const std::string base = (dir_ / "sys.log").string();
  RotatingFile file(base, 1, 3, clock_.AsClock());
  for (int i = 0; i < 4; ++i) {
    file.Write("line\n");
    file.WaitForPruning();
    clock_.now += hours(1);
  }
  EXPECT_EQ(Files(), (std::vector<std::string>{"sys.log", "sys.log-2024102512",
                                               "sys.log-2024102513", "sys.log-2024102514"}));
}

TEST_F(RotatingFileTest, CountZeroRemovesOnlyFilesOlderThanSevenDays) {
  const std::string base = (dir_ / "sys.log").string();
  std::ofstream(dir_ / "sys.log-2024010100") << "old\n";
  std::ofstream(dir_ / "sys.log-2024102410") << "recent\n";
  fs::last_write_time(dir_ / "sys.log-2024010100",
                      fs::file_time_type::clock::now() - hours(24 * 8));
  RotatingFile file(base, 1, 0, clock_.AsClock());
  file.Write("now\n");
  file.WaitForPruning();
  EXPECT_EQ(Files(), (std::vector<std::string>{"sys.log", "sys.log-2024102410", "sys.log-2024102511"}));
}

TEST_F(RotatingFileTest, EmptyBaseWritesDateNamedFilesWithoutLink) {
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  {
    RotatingFile file("", 24, 3, clock_.AsClock());
    file.Write("x\n");
  }
  fs::current_path(cwd);
  EXPECT_EQ(Files(), (std::vector<std::string>{"-20241025"}));
}

TEST_F(RotatingFileTest, MissingDirectoryLosesLinesUntilItExists) {
  const fs::path sub = dir_ / "later";
  RotatingFile file((sub / "sys.log").string(), 24, 3, clock_.AsClock());
  file.Write("lost\n");
  fs::create_directories(sub);
  file.Write("kept\n");
  EXPECT_EQ(Read(sub / "sys.log-20241025"), "kept\n");
}

TEST_F(RotatingFileTest, ExistingLockFileSkipsLinkAndCleanup) {
  const std::string base = (dir_ / "sys.log").string();
  std::ofstream(dir_ / "sys.log-2024102511_lock");
  testing::internal::CaptureStderr();
  RotatingFile file(base, 1, 1, clock_.AsClock());
  file.Write("x\n");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("sys.log-2024102511_lock"), std::string::npos);
  EXPECT_FALSE(fs::exists(base));
}

TEST_F(RotatingFileTest, InvalidPeriodFallsBackToOneDay) {
  testing::internal::CaptureStderr();
  RotatingFile file((dir_ / "s").string(), 0, 3, clock_.AsClock());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("using 24"), std::string::npos);
  EXPECT_EQ(file.period_hours(), 24);
}

}  // namespace
}  // namespace mmlgw::log
