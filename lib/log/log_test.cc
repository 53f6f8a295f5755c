/*
 * Checks the log from the calling functions down to the finished line: its shape, the level
 * filter, whole lines under many threads, and the way to a real file. Most tests install a logger
 * over a memory sink and read the lines back. The logger is process-wide state, so each test sets
 * the one it needs and must not leave it pointing at a sink that is gone.
 */
#include "lib/log/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "lib/testutil/memory_sink.h"

namespace mmlgw::log {
namespace {

using testutil::MemorySink;

class LogTest : public ::testing::Test {
 protected:
  void Install(LogLevel level) { SetLogger(NewEmsLogger3(sink_, "zafel:mmlgw", level)); }
  // Runs before sink_ is destroyed. The replaced logger lives on in the owners list with a
  // reference to that sink, so it must no longer be the installed one.
  void TearDown() override { SetLogger(nullptr); }
  MemorySink sink_;
};

TEST_F(LogTest, LineFormat) {
  Install(LogLevel::kTrace);
  // Names the line of the Info call, so the two statements must stay next to each other.
  const int line = __LINE__ + 1;
  Info("Channel closed");
  const auto lines = sink_.Lines();
  ASSERT_EQ(lines.size(), 1u);
  const std::regex shape(
      R"(\[zafel:mmlgw\] \[info \] \d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} log_test\.cc:(\d+): Channel closed\n)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match, shape)) << lines[0];
  EXPECT_EQ(std::stoi(match[1]), line);
}

TEST_F(LogTest, LevelPrefixes) {
  Install(LogLevel::kTrace);
  Trace("a");
  Debug("b");
  Info("c");
  // The header defines no value-joining Warn, so this level is reached through the format style.
  Warnf("d");
  Error("e");
  Fatal("f");
  const char* prefixes[] = {"[zafel:mmlgw] [trace] ", "[zafel:mmlgw] [debug] ",
                            "[zafel:mmlgw] [info ] ", "[zafel:mmlgw] [warn ] ",
                            "[zafel:mmlgw] [error] ", "[zafel:mmlgw] [fatal] "};
  const auto lines = sink_.Lines();
  ASSERT_EQ(lines.size(), 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_TRUE(lines[i].starts_with(prefixes[i])) << lines[i];
}

TEST_F(LogTest, ValuesJoinWithSpacesAndFormatsFill) {
  Install(LogLevel::kTrace);
  Error("Failed to Get:", std::string("connection refused"), 42);
  Infof("retStr:{}|{}", "x", 7);
  Infof("already ends\n");
  const auto lines = sink_.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].ends_with(": Failed to Get: connection refused 42\n")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(": retStr:x|7\n")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(": already ends\n")) << lines[2];  // no second line feed
}

TEST_F(LogTest, ConfiguredLevelFilters) {
  struct Case {
    LogLevel level;
    size_t written;  // of trace, debug, info, warn, error, fatal
  };
  for (const Case c : {Case{LogLevel::kTrace, 6}, Case{LogLevel::kInfo, 4},
                       Case{LogLevel::kError, 2}, Case{LogLevel::kFatal, 1},
                       Case{LogLevel::kOff, 0}}) {
    // A new sink for each case keeps the counts apart. It dies at the end of the pass while its
    // logger is still installed, so nothing may be logged until the next SetLogger.
    MemorySink sink;
    SetLogger(NewEmsLogger3(sink, "p", c.level));
    Trace("t");
    Tracef("t");
    Debug("d");
    Infof("i");
    Warnf("w");
    Errorf("e");
    Fatal("f");
    // Trace and Tracef both log at trace level, so kTrace expects 6 + 1 = 7 lines; every higher
    // threshold drops both.
    const size_t expected = c.written + (c.level == LogLevel::kTrace ? 1 : 0);
    EXPECT_EQ(sink.Lines().size(), expected) << static_cast<int>(c.level);
    EXPECT_EQ(GetLevel(), c.level);
  }
}

TEST_F(LogTest, NothingWrittenWithoutALogger) {
  SetLogger(nullptr);
  Fatal("nowhere");
  EXPECT_EQ(GetLevelString(), "off");
}

TEST_F(LogTest, ConcurrentLinesNeverInterleave) {
  Install(LogLevel::kInfo);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) Infof("thread {} line {} {}", t, i, std::string(200, 'x'));
    });
  }
  for (auto& thread : threads) thread.join();
  const auto lines = sink_.Lines();
  // 8 threads times 500 lines.
  ASSERT_EQ(lines.size(), 4000u);
  // The match must cover the whole entry and `.` does not match a line feed, so two entries run
  // together or a torn filler would fail.
  const std::regex shape(R"(.*: thread \d line \d+ x{200}\n)");
  for (const auto& line : lines) ASSERT_TRUE(std::regex_match(line, shape)) << line;
}

TEST(InitLogger, WritesToTheRotatingFileAndPrintsTheOpeningLine) {
  // The process id keeps test runs at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("logtest-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string base = (dir / "sys.log").string();
  testing::internal::CaptureStdout();
  auto writer = InitLogger(base, 24, 3, "zafel:mmlgw", LogLevel::kInfo);
  const std::string opening = testing::internal::GetCapturedStdout();
  EXPECT_EQ(opening, "logFile=" + base + ", period=24, count=3, prefix=zafel:mmlgw, logLevel=info\n");
  Info("hello file");
  Debug("filtered");
  // The writer is still open here; RotatingFile passes each line straight to write(), so there is
  // no buffer to flush first.
  std::ifstream in(base);  // through the link
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find(": hello file\n"), std::string::npos) << text.str();
  EXPECT_EQ(text.str().find("filtered"), std::string::npos);
  // This test has no fixture to uninstall the logger, and a later log call would otherwise still
  // go to the removed directory.
  SetLogger(nullptr);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace mmlgw::log
