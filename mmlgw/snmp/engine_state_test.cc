/*
 * Runs the boots counter against real files in a temporary folder made afresh for each fixture
 * test. The cases go from plain counting through the file mode, the upper limit and unusable
 * content to folders that block reading or writing, and compare both the returned value and what
 * is left on disk. A table covers the text parser alone, and the last test goes through
 * SNMPService.
 */
#include "mmlgw/snmp/engine_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mmlgw/snmp/snmp_service.h"

namespace mmlgw::snmpservice {
namespace {

namespace fs = std::filesystem;

class EngineStateTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "engine-state-XXXXXX").string();
    // mkdtemp replaces the X letters inside the string itself, so the pattern holds the real
    // folder name only after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = (dir_ / "snmp-engine").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Store(const std::string& text) { std::ofstream(path_) << text; }
  std::string Stored() {
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir_;
  std::string path_;
};

// The file does not exist on the first round, so this also shows that a missing file gives 1
// without a warning.
TEST_F(EngineStateTest, EachStartStoresOneMore) {
  for (uint32_t expected = 1; expected <= 3; ++expected) {
    EngineBoots boots = NextEngineBoots(path_);
    EXPECT_EQ(boots.boots, expected);
    EXPECT_EQ(boots.warning, "");
    EXPECT_EQ(Stored(), std::to_string(expected) + "\n");
  }
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(path_ + ".tmp"));
}

TEST_F(EngineStateTest, WithoutAFileEveryStartIsTheFirst) {
  EXPECT_EQ(NextEngineBoots("").boots, 1u);
  EXPECT_EQ(NextEngineBoots("").boots, 1u);
  EXPECT_EQ(NextEngineBoots("").warning, "");
}

// The leftover holds 99 and the real file 7: a result of 8 shows that the temporary file is never
// read, only overwritten.
TEST_F(EngineStateTest, ALeftOverTemporaryFileWithWideModeIsReplaced) {
  std::ofstream(path_ + ".tmp") << "99\n";
  fs::permissions(path_ + ".tmp", fs::perms::all);
  Store("7\n");
  EXPECT_EQ(NextEngineBoots(path_).boots, 8u);
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The first call takes the last step up to the maximum, the second finds the maximum stored and
// must not go past it.
TEST_F(EngineStateTest, TheLastValueStaysThere) {
  Store("2147483646\n");
  EXPECT_EQ(NextEngineBoots(path_).boots, kMaxEngineBoots);
  EXPECT_EQ(NextEngineBoots(path_).boots, kMaxEngineBoots);
  EXPECT_EQ(Stored(), "2147483647\n");
}

TEST_F(EngineStateTest, UnusableContentWarnsAndStartsOver) {
  Store("twelve\n");
  EngineBoots boots = NextEngineBoots(path_);
  EXPECT_EQ(boots.boots, 1u);
  EXPECT_EQ(boots.warning,
            "SNMP engine state file " + path_ + " holds no engine boots; engine boots 1");
  EXPECT_EQ(Stored(), "1\n");
}

TEST_F(EngineStateTest, AnUnwritableFolderWarnsAndGoesOnFromTheStoredValue) {
  Store("41\n");
  // The folder itself stands in the way of the temporary file, for root as for anyone.
  fs::create_directory(path_ + ".tmp");
  std::ofstream(path_ + ".tmp/keep") << "x";
  // Reading works and gives 41, only the write fails; the count therefore goes on to 42 while the
  // file keeps 41.
  EngineBoots boots = NextEngineBoots(path_);
  EXPECT_EQ(boots.boots, 42u);
  EXPECT_NE(boots.warning.find("SNMP engine state file " + path_ + " cannot be written: "),
            std::string::npos)
      << boots.warning;
  EXPECT_TRUE(boots.warning.ends_with("; engine boots 42 for this run only")) << boots.warning;
  EXPECT_EQ(Stored(), "41\n");
}

// A folder can be opened for reading but not read, and a file cannot be renamed over it. Both
// problems must end up in one warning, joined by a comma.
TEST_F(EngineStateTest, AFolderInPlaceOfTheFileGivesOneWarningLine) {
  fs::create_directory(path_);  // a folder where the file should be: neither read nor replaced
  EngineBoots boots = NextEngineBoots(path_);
  EXPECT_EQ(boots.boots, 1u);
  EXPECT_EQ(boots.warning.find("SNMP engine state file " + path_ + " cannot be read: "), 0u)
      << boots.warning;
  EXPECT_NE(boots.warning.find(", cannot be written: "), std::string::npos) << boots.warning;
}

TEST(EngineBootsTextTest, Parsing) {
  // Zeros in front and white space behind are accepted; a sign, a blank in front, a second number
  // or one above the limit is not.
  struct Case {
    const char* text;
    std::optional<uint32_t> boots;
  } cases[] = {
      {"5\n", 5},         {"5", 5},
      {"0012 \r\n", 12},  {"2147483647", kMaxEngineBoots},
      {"2147483648", {}}, {"99999999999", {}},
      {"", {}},           {"\n", {}},
      {"-1", {}},         {"5x", {}},
      {" 5", {}},         {"5\n6\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseEngineBoots(c.text), c.boots) << c.text;
}

TEST_F(EngineStateTest, BothTasksShareOneStart) {
  config::SnmpServerConfig config;
  config.stateFile = path_;
  SNMPService service(config);
  EXPECT_EQ(service.EngineBootsOfThisStart(), 1u);
  EXPECT_EQ(service.EngineBootsOfThisStart(), 1u);  // read and advanced once per process
  EXPECT_EQ(Stored(), "1\n");
  EXPECT_LE(service.EngineTimeNow(), 1u);
  // A second service object stands for the next process start: it reads the 1 stored by the first
  // and goes on to 2.
  SNMPService next(config);
  EXPECT_EQ(next.EngineBootsOfThisStart(), 2u);
}

}  // namespace
}  // namespace mmlgw::snmpservice
