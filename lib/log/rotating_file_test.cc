#include "lib/log/rotating_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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
  static std::string Octal(mode_t mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    return text;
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
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// Logs hold operator commands and addresses: other users must not read them, whatever umask the
// gateway was started with. A narrower umask still narrows.
TEST_F(RotatingFileTest, NewFilesAreNotWorldReadable) {
  struct Case {
    mode_t umask;
    mode_t mode;
  };
  for (const Case c : {Case{0, 0640}, Case{022, 0640}, Case{077, 0600}}) {
    const std::string base = (dir_ / ("umask" + std::to_string(c.umask))).string();
    const mode_t saved = ::umask(c.umask);
    {
      RotatingFile file(base, 24, 3, clock_.AsClock());
      file.Write("x\n");
    }
    ::umask(saved);
    struct stat st {};
    ASSERT_EQ(::stat((base + "-20241025").c_str(), &st), 0) << c.umask;
    EXPECT_EQ(Octal(st.st_mode & 07777), Octal(c.mode)) << "umask " << Octal(c.umask);
  }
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

// The system log at "mmlgw" and the MML log at "mmlgw-mml" share a directory and a prefix, and
// the system clock has just been set back: the MML log's names sort after every system log name,
// and so do the system log's own files from the abandoned future.
TEST_F(RotatingFileTest, SharedPrefixAndClockSetBackKeepTheCurrentFile) {
  FakeClock mml_clock;
  mml_clock.now = system_clock::from_time_t(1797379200);  // 2026-12-16 00:00 UTC
  {
    RotatingFile mml((dir_ / "mmlgw-mml").string(), 24, 3, mml_clock.AsClock());
    for (int day = 0; day < 3; ++day) {
      mml.Write("cmd\n");
      mml.WaitForPruning();
      mml_clock.now += hours(24);
    }
  }
  for (const char* future : {"mmlgw-20241026", "mmlgw-20241027", "mmlgw-20241028"}) {
    std::ofstream(dir_ / future) << "before the clock was set back\n";
  }

  const std::string base = (dir_ / "mmlgw").string();
  RotatingFile sys(base, 24, 3, clock_.AsClock());
  sys.Write("now\n");
  sys.WaitForPruning();

  EXPECT_EQ(Files(), (std::vector<std::string>{"mmlgw", "mmlgw-20241025", "mmlgw-20241027",
                                               "mmlgw-20241028", "mmlgw-mml", "mmlgw-mml-20261216",
                                               "mmlgw-mml-20261217", "mmlgw-mml-20261218"}));
  EXPECT_EQ(Read(base), "now\n");
  EXPECT_EQ(Read(dir_ / "mmlgw-mml"), "cmd\n");
}

// Whatever else is older by name or by age, the file being written stays and the link resolves.
TEST_F(RotatingFileTest, TheCurrentFileIsNeverPruned) {
  struct Existing {
    const char* name;
    int age_days;
  };
  struct Case {
    const char* label;
    int64_t keep;
    std::vector<Existing> existing;
    std::vector<std::string> left;
  };
  const std::vector<Case> cases = {
      {"newer names, keep 1", 1,
       {{"s-2024102612", 0}, {"s-2024102700", 0}},
       {"s", "s-2024102511"}},
      {"newer names, keep 2", 2,
       {{"s-2024102612", 0}, {"s-2024102700", 0}},
       {"s", "s-2024102511", "s-2024102700"}},
      // Back in a period last written more than a week ago: the file is old but in use.
      {"old current file, age rule", 0,
       {{"s-2024102511", 8}, {"s-2024102510", 8}},
       {"s", "s-2024102511"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const Existing& e : c.existing) {
      std::ofstream(dir_ / e.name) << "earlier\n";
      fs::last_write_time(dir_ / e.name,
                          fs::file_time_type::clock::now() - hours(24 * e.age_days));
    }
    RotatingFile file((dir_ / "s").string(), 1, c.keep, clock_.AsClock());
    file.Write("now\n");
    file.WaitForPruning();
    EXPECT_EQ(Files(), c.left) << c.label;
    EXPECT_TRUE(fs::exists(dir_ / "s")) << c.label << ": link dangles";
    EXPECT_NE(Read(dir_ / "s").find("now\n"), std::string::npos) << c.label;
  }
}

// Only "<file>-" and eight or ten digits are this log's rotated files; anything else in the
// directory belongs to someone else and neither counts nor goes.
TEST_F(RotatingFileTest, OnlyDateNamedFilesCountForRetention) {
  const std::vector<std::string> foreign = {
      "sys.log-2024102",        // 7 digits
      "sys.log-202410251",      // 9 digits
      "sys.log-20241025111",    // 11 digits
      "sys.log-2024102a",       // a letter in place of a digit
      "sys.log-20241O25",       // letter O, not zero
      "sys.log-20241025.gz",    // compressed by an operator
      "sys.log-20241024_lock",  // left behind by a crash
      "sys.log-mml-20241025",   // another log sharing the prefix
      "sys.log-",
      "sys.log-old",
  };
  for (const std::string& name : foreign) std::ofstream(dir_ / name) << "keep me\n";
  // The log's own files, daily ones from before a change to hourly rotation included.
  for (const char* own : {"sys.log-20240101", "sys.log-2024010100", "sys.log-2024102510"}) {
    std::ofstream(dir_ / own) << "old\n";
  }
  RotatingFile file((dir_ / "sys.log").string(), 1, 2, clock_.AsClock());
  file.Write("now\n");
  file.WaitForPruning();

  std::vector<std::string> expected = foreign;
  expected.insert(expected.end(), {"sys.log", "sys.log-2024102510", "sys.log-2024102511"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Files(), expected);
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

TEST_F(RotatingFileTest, WriteReportsALineThatCouldNotBeWritten) {
  RotatingFile missing((dir_ / "no-such-dir" / "audit").string(), 24, 0, clock_.AsClock());
  const auto lost = missing.Write("line\n");
  ASSERT_FALSE(lost.has_value());
  EXPECT_NE(lost.error().find("no-such-dir"), std::string::npos) << lost.error();

  RotatingFile file((dir_ / "audit").string(), 24, 0, clock_.AsClock());
  EXPECT_TRUE(file.Write("line\n").has_value());
}

}  // namespace
}  // namespace mmlgw::log
