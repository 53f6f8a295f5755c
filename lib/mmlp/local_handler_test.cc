#include "lib/mmlp/local_handler.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace mmlgw::mmlp {
namespace {

std::string RunHandler(std::vector<Param> params, const std::string& home = "") {
  MmlCommand command;
  command.Operation = "run";
  command.Object = "shell";
  command.Params = std::move(params);
  MmlVar mmlVar;
  mmlVar.MmlHome = home;
  return RunShellCommand(command, mmlVar, MmlOutput{});
}

TEST(RunShellCommandTest, ResultText) {
  struct Case {
    std::vector<Param> params;
    std::string expected;
  } cases[] = {
      {{}, "Command:  output:\n\n\n"},
      {{{"cmd", "echo hi"}}, "Command: echo hi output:\n\nhi\n\n"},
      // The last "cmd" counts; other names, and "CMD", are not the command line.
      {{{"cmd", "echo one"}, {"x", "echo x"}, {"cmd", "echo two"}, {"CMD", "echo three"}},
       "Command: echo two output:\n\ntwo\n\n"},
      // A failing command shows what it wrote, in the order written, and nothing else.
      {{{"cmd", "echo a; echo b >&2; echo c; exit 4"}},
       "Command: echo a; echo b >&2; echo c; exit 4 output:\n\na\nb\nc\n\n"},
      {{{"cmd", "'echo' \"q\""}}, "Command: 'echo' \"q\" output:\n\nq\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(RunHandler(c.params), c.expected);
}

TEST(RunShellCommandTest, RunsInMmlHome) {
  std::string home = std::filesystem::temp_directory_path() / "local_handler_XXXXXX";
  ASSERT_NE(mkdtemp(home.data()), nullptr);
  std::string real = std::filesystem::canonical(home);
  EXPECT_EQ(RunHandler({{"cmd", "pwd"}}, home), "Command: pwd output:\n\n" + real + "\n\n");
  std::filesystem::remove(home);
  // A home that does not exist runs nothing: the output is empty.
  EXPECT_EQ(RunHandler({{"cmd", "pwd"}}, home), "Command: pwd output:\n\n\n");
}

MmlCommand Command(const std::string& commandLine) {
  MmlCommand command;
  command.Operation = "run";
  command.Object = "shell";
  command.Params = {{"cmd", commandLine}};
  return command;
}

// A terminal that keeps the first and last bytes it was shown and counts the rest, so that a
// large output is not held twice; `onWrite` sees every piece as it comes.
class FakeTerminal final : public LocalOutput {
 public:
  void Write(std::string_view bytes) override {
    ++writes;
    size += bytes.size();
    if (head.size() < 4096) head.append(bytes.substr(0, 4096 - head.size()));
    tail.append(bytes);
    if (tail.size() > 4096) tail.erase(0, tail.size() - 4096);
    if (onWrite) onWrite(bytes);
  }
  bool WaitReadable(int fd) override {
    if (leaveAfterWrites > 0 && writes >= leaveAfterWrites) return false;
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, -1);
    return true;
  }

  int writes = 0;
  int leaveAfterWrites = 0;  // the operator goes away once this many pieces were shown
  size_t size = 0;
  std::string head, tail;
  std::function<void(std::string_view)> onWrite;
};

TEST(RunShellCommandTest, OutputIsShownAsItComes) {
  // The command waits for proof that its first line reached the terminal before it writes the
  // second; shown only at its end, it would give up and say "late".
  std::string dir = std::filesystem::temp_directory_path() / "local_handler_XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string marker = dir + "/seen";
  FakeTerminal terminal;
  terminal.onWrite = [&](std::string_view bytes) {
    if (bytes.find("first") != std::string_view::npos) std::fclose(std::fopen(marker.c_str(), "w"));
  };
  const std::string line = "echo first; for i in $(seq 500); do [ -e " + marker +
                           " ] && { echo second; exit 0; }; sleep 0.01; done; echo late";
  const std::string logged = RunShellCommand(Command(line), MmlVar{}, MmlOutput{}, terminal);
  const std::string shown = "Command: " + line + " output:\n\nfirst\nsecond\n\n";
  EXPECT_EQ(terminal.head, shown);
  EXPECT_EQ(logged, shown);
  std::filesystem::remove_all(dir);
}

TEST(RunShellCommandTest, LimitsOfWhatIsShownAndLogged) {
  constexpr int64_t kShown = kMaxShownOutputBytes;
  constexpr int64_t kLogged = kMaxLoggedOutputBytes;
  const std::string cutLine = "output cut at 67108864 bytes\n";
  struct Case {
    int64_t outputBytes;
    int64_t shownBytes;
    std::string logNote;  // after the logged output and its line feed
    bool cut;
  } cases[] = {
      {kLogged, kLogged, "", false},
      {kLogged + 1, kLogged + 1, "(1 more bytes of output not logged)\n", false},
      {kShown, kShown, "(67043328 more bytes of output not logged)\n", false},
      {kShown + 1, kShown, "(67043328 more bytes of output not logged)\n" + cutLine, true},
      {int64_t{80} << 20, kShown, "(67043328 more bytes of output not logged)\n" + cutLine, true},
  };
  for (const Case& c : cases) {
    const std::string line = "head -c " + std::to_string(c.outputBytes) + " /dev/zero | tr '\\0' x";
    const std::string header = "Command: " + line + " output:\n\n";
    FakeTerminal terminal;
    const std::string logged = RunShellCommand(Command(line), MmlVar{}, MmlOutput{}, terminal);
    const std::string ending = c.cut ? "x\n" + cutLine : "x\n";
    EXPECT_EQ(terminal.size, header.size() + c.shownBytes + 1 + (c.cut ? cutLine.size() : 0))
        << c.outputBytes;
    EXPECT_TRUE(terminal.tail.ends_with(ending)) << c.outputBytes;
    const int64_t loggedBytes = std::min(c.outputBytes, kLogged);
    EXPECT_EQ(logged, header + std::string(loggedBytes, 'x') + "\n" + c.logNote) << c.outputBytes;
  }
}

// Whether process `pid` still runs (a zombie does not).
bool Running(pid_t pid) {
  std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (stat == nullptr) return false;
  char text[512] = {};
  const size_t n = std::fread(text, 1, sizeof text - 1, stat);
  std::fclose(stat);
  const std::string line(text, n);
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(RunShellCommandTest, EndsTheCommandWhenTheOperatorLeavesOrTheOutputIsCut) {
  struct Case {
    const char* name;
    std::string line;  // prints the pid of a process of its group that would run on, then more
    int leaveAfterWrites;
    std::string logEnd;
  } cases[] = {
      {"operator left", "sleep 100 & echo $!; wait", 2, "\n(ended: the operator left)\n"},
      {"output cut", "sleep 100 & echo $!; head -c 70000000 /dev/zero; wait", 0,
       "output cut at 67108864 bytes\n"},
  };
  for (const Case& c : cases) {
    FakeTerminal terminal;
    terminal.leaveAfterWrites = c.leaveAfterWrites;
    const auto began = std::chrono::steady_clock::now();
    const std::string logged = RunShellCommand(Command(c.line), MmlVar{}, MmlOutput{}, terminal);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5)) << c.name;
    EXPECT_TRUE(logged.ends_with(c.logEnd)) << c.name << ": " << logged.substr(0, 200);
    const std::string header = "Command: " + c.line + " output:\n\n";
    const pid_t background = std::atoi(terminal.head.substr(header.size()).c_str());
    ASSERT_GT(background, 0) << c.name;
    EXPECT_TRUE(WaitFor([&] { return !Running(background); }, std::chrono::seconds(3))) << c.name;
    // Nothing is shown once the operator has gone.
    if (c.leaveAfterWrites > 0) {
      EXPECT_EQ(terminal.writes, c.leaveAfterWrites) << c.name;
    }
  }
}

}  // namespace
}  // namespace mmlgw::mmlp
