#include "mmlgw/shell/history_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/testutil/temp_dir.h"

namespace mmlgw {
namespace {

using testutil::TempDir;

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(HistoryFile, FileNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"admin", "admin"},
      {"op.one_2-x", "op.one_2-x"},
      {".hidden", "%2Ehidden"},
      {"../etc/passwd", "%2E.%2Fetc%2Fpasswd"},
      {"a b", "a%20b"},
      {"", "%"},
  };
  for (const auto& [user, name] : cases) EXPECT_EQ(HistoryFile::FileNameOf(user), name) << user;
  const std::string longName = HistoryFile::FileNameOf(std::string(300, 'x'));
  EXPECT_EQ(longName.size(), 200u);
  EXPECT_NE(longName, HistoryFile::FileNameOf(std::string(301, 'x')));
}

TEST(HistoryFile, AppendsAndLoadsOldestFirstInAPrivateFile) {
  TempDir dir;
  const std::string folder = dir.path + "/history";  // made when missing
  HistoryFile file(folder, "admin");
  EXPECT_TRUE(file.Load().empty());
  file.Append("LST BOARD");
  file.Append("");
  file.Append("two\nlines");
  file.Append("DSP BOARD:ID=1");
  EXPECT_EQ(HistoryFile(folder, "admin").Load(),
            (std::vector<std::string>{"LST BOARD", "DSP BOARD:ID=1"}));
  struct stat st {};
  ASSERT_EQ(stat(file.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(HistoryFile, LoadKeepsTheLastThousandAndDropsControlLines) {
  TempDir dir;
  HistoryFile file(dir.path, "admin");
  {
    std::ofstream out(file.path());
    for (int i = 0; i < 1500; ++i) out << "line " << i << "\n";
    out << "evil \x1b[2J\n" << "c1 \xc2\x9b" << "31m\n" << "last\n";
  }
  chmod(file.path().c_str(), 0644);
  const std::vector<std::string> lines = file.Load();
  ASSERT_EQ(lines.size(), 1000u);
  EXPECT_EQ(lines.front(), "line 501");
  EXPECT_EQ(lines.back(), "last");
  // The file itself was cut to the lines kept, and made private.
  EXPECT_EQ(HistoryFile(dir.path, "admin").Load(), lines);
  EXPECT_EQ(Read(file.path()).find("line 500\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(file.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(HistoryFile, ConcurrentAppendsKeepWholeLines) {
  TempDir dir;
  const std::string a(5000, 'a'), b(5000, 'b');
  std::thread one([&] {
    HistoryFile file(dir.path, "admin");
    for (int i = 0; i < 200; ++i) file.Append(a);
  });
  std::thread two([&] {
    HistoryFile file(dir.path, "admin");
    for (int i = 0; i < 200; ++i) {
      file.Append(b);
      if (i == 100) file.Load();  // a login trimming meanwhile
    }
  });
  one.join();
  two.join();
  std::istringstream in(Read(HistoryFile(dir.path, "admin").path()));
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    EXPECT_TRUE(line == a || line == b) << line.substr(0, 20);
  }
  EXPECT_EQ(lines, 400);
}

}  // namespace
}  // namespace mmlgw
