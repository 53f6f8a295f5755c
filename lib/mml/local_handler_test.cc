#include "lib/mml/local_handler.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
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

// The terminal as the SSH side makes it: the command's stop wakes its wait early. Also keeps
// what it was shown, for another thread to look at.
class WakingTerminal final : public LocalOutput {
 public:
  explicit WakingTerminal(std::stop_token stop) : wake_(eventfd(0, EFD_CLOEXEC)) {
    callback_.emplace(std::move(stop), Wake{wake_});
  }
  ~WakingTerminal() override {
    callback_.reset();
    close(wake_);
  }
  void Write(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    shown_.append(bytes);
  }
  bool WaitReadable(int fd) override {
    ++waits;
    pollfd p[] = {{fd, POLLIN, 0}, {wake_, POLLIN, 0}};
    poll(p, 2, -1);
    return true;
  }
  std::string shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  int waits = 0;

 private:
  struct Wake {
    int fd;
    void operator()() const noexcept {
      const uint64_t one = 1;
      [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
    }
  };
  int wake_;
  std::mutex mutex_;
  std::string shown_;
  std::optional<std::stop_callback<Wake>> callback_;
};

TEST(RunShellCommandTest, AStopEndsTheCommandsGroup) {
  using std::chrono::milliseconds;
  const std::string failure = "RetCode = -1 operation failed: interrupted\n\n";
  struct Case {
    const char* name;
    std::string line;  // prints the pid of a member that would run on as its first line
    milliseconds atLeast, below;
  } cases[] = {
      // What it writes once stopped ("after") is not shown.
      {"obeys SIGTERM", "trap 'echo after' TERM; sleep 30 & echo $!; wait", milliseconds(0),
       milliseconds(500)},
      // The shell hands its place to sleep, which keeps the ignored SIGTERM.
      {"ignores SIGTERM", "trap '' TERM; echo $$; sleep 30", milliseconds(1800),
       milliseconds(4000)},
      // Its output ends at once, so the runner waits for its end instead.
      {"closed its output and ignores SIGTERM", "trap '' TERM; echo $$; exec >/dev/null; sleep 30",
       milliseconds(1800), milliseconds(4000)},
  };
  for (const Case& c : cases) {
    std::stop_source source;
    WakingTerminal terminal(source.get_token());
    const std::string header = "Command: " + c.line + " output:\n\n";
    std::chrono::steady_clock::time_point stopped;
    std::thread stopper([&] {
      WaitFor([&] { return terminal.shown().find('\n', header.size()) != std::string::npos; },
              std::chrono::seconds(10));
      stopped = std::chrono::steady_clock::now();
      source.request_stop();
    });
    CommandOutcome outcome;
    const std::string logged = RunShellCommand(Command(c.line), MmlVar{}, MmlOutput{}, terminal,
                                               source.get_token(), &outcome);
    const auto ended = std::chrono::steady_clock::now();
    stopper.join();
    const auto took = ended - stopped;
    EXPECT_GE(took, c.atLeast) << c.name;
    EXPECT_LT(took, c.below) << c.name;
    const std::string shown = terminal.shown();
    ASSERT_GT(shown.size(), header.size()) << c.name;
    const std::string pidLine =
        shown.substr(header.size(), shown.find('\n', header.size()) + 1 - header.size());
    EXPECT_EQ(shown, header + pidLine + "\n" + failure) << c.name;
    EXPECT_EQ(logged, shown) << c.name;
    EXPECT_TRUE(outcome.interrupted) << c.name;
    EXPECT_EQ(outcome.retCode, -1) << c.name;
    EXPECT_TRUE(outcome.Failed()) << c.name;
    // Woken once by the first line, once by the stop (or the end of the output): never again.
    EXPECT_LE(terminal.waits, 3) << c.name;
    const pid_t member = std::atoi(pidLine.c_str());
    ASSERT_GT(member, 0) << c.name;
    EXPECT_TRUE(WaitFor([&] { return !Running(member); }, milliseconds(500))) << c.name;
  }
}

TEST(RunShellCommandTest, WithoutATerminalTheStopWakesTheWaitToo) {
  // Nothing ends the output before SIGKILL does, so only an early wake lets the runner send it.
  std::string dir = std::filesystem::temp_directory_path() / "local_handler_XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string marker = dir + "/started";
  std::stop_source source;
  std::thread stopper([&] {
    WaitFor([&] { return std::filesystem::exists(marker); }, std::chrono::seconds(10));
    source.request_stop();
  });
  const auto began = std::chrono::steady_clock::now();
  CommandOutcome outcome;
  const std::string shown = RunShellCommand(Command("trap '' TERM; touch " + marker + "; sleep 30"),
                                            MmlVar{}, MmlOutput{}, source.get_token(), &outcome);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  stopper.join();
  EXPECT_TRUE(shown.ends_with("output:\n\n\nRetCode = -1 operation failed: interrupted\n\n"))
      << shown;
  EXPECT_TRUE(outcome.interrupted);
  std::filesystem::remove_all(dir);
}

TEST(RunShellCommandTest, AStopRequestedBeforehandRunsNothing) {
  std::string dir = std::filesystem::temp_directory_path() / "local_handler_XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  std::stop_source source;
  source.request_stop();
  MmlVar mmlVar;
  mmlVar.MmlHome = dir;
  CommandOutcome outcome;
  EXPECT_EQ(
      RunShellCommand(Command("touch ran"), mmlVar, MmlOutput{}, source.get_token(), &outcome),
      "RetCode = -1 operation failed: interrupted\n\n");
  EXPECT_TRUE(outcome.interrupted);
  EXPECT_FALSE(std::filesystem::exists(dir + "/ran"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace mmlgw::mmlp
