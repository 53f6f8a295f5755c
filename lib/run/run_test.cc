#include "lib/run/run.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace mmlgw::run {
namespace {

TEST(ExecCmdTest, CapturesOutputAndStatus) {
  struct Case {
    std::string commandLine;
    std::string output;
    std::string error;
  } cases[] = {
      {"", "", ""},
      {"echo hello", "hello\n", ""},
      {"printf 'a b'", "a b", ""},
      {"echo out; false", "out\n", "exit status 1"},
      {"exit 3", "", "exit status 3"},
      {"kill -KILL $$", "", "signal: Killed"},
      // Standard input is the null device: a reader sees end of input at once.
      {"cat; echo done", "done\n", ""},
      // The exact bytes the child wrote, including a missing final line feed and NUL bytes.
      {"printf 'x\\0y'", std::string("x\0y", 3), ""},
  };
  for (const Case& c : cases) {
    ExecResult result = ExecCmd(c.commandLine, "");
    EXPECT_EQ(result.output, c.output) << c.commandLine;
    EXPECT_EQ(result.error, c.error) << c.commandLine;
  }
}

TEST(ExecCmdTest, BothStreamsInTheOrderWritten) {
  ExecResult result =
      ExecCmd("echo one; echo two >&2; echo three; echo four >&2; ls /no/such/path", "");
  EXPECT_EQ(result.output.substr(0, 19), "one\ntwo\nthree\nfour\n");
  EXPECT_NE(result.output.find("/no/such/path"), std::string::npos);
  EXPECT_EQ(result.error, "exit status 2");
}

TEST(ExecCmdTest, RunsInTheWorkingDirectory) {
  std::string dir = std::filesystem::temp_directory_path() / "run_test_XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  ExecResult result = ExecCmd("pwd", dir);
  EXPECT_EQ(result.output, std::filesystem::canonical(dir).string() + "\n");
  EXPECT_EQ(result.error, "");
  std::filesystem::remove(dir);

  ExecResult here = ExecCmd("pwd", "");
  EXPECT_EQ(here.output, std::filesystem::current_path().string() + "\n");
}

TEST(ExecCmdTest, MissingWorkingDirectoryRunsNothing) {
  ExecResult result = ExecCmd("echo ran", "/no/such/dir");
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.error, "chdir /no/such/dir: No such file or directory");
}

TEST(ExecCmdTest, LargeOutputIsNotCutOff) {
  // More than a pipe holds: the parent must read while the child writes.
  ExecResult result = ExecCmd("head -c 1000000 /dev/zero | tr '\\0' x", "");
  EXPECT_EQ(result.output, std::string(1000000, 'x'));
  EXPECT_EQ(result.error, "");
}

TEST(ExecCmdTest, SignalStateIsNotInherited) {
  // A server ignores SIGPIPE and may block signals; the command must not inherit either, or
  // "yes | head" would never see its writer end by SIGPIPE.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);
  sigset_t blocked, saved;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &saved), 0);

  ExecResult pipe = ExecCmd("yes | head -n 1; echo ${PIPESTATUS[0]}", "");
  ExecResult term = ExecCmd("kill -TERM $$; echo survived", "");

  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_EQ(pipe.output, "y\n141\n");
  EXPECT_EQ(term.output, "");
  EXPECT_EQ(term.error, "signal: Terminated");
}

TEST(ExecCmdTest, TheEnvironmentIsInherited) {
  ASSERT_EQ(setenv("MMLGW_RUN_TEST", "inherited", 1), 0);
  EXPECT_EQ(ExecCmd("echo $MMLGW_RUN_TEST", "").output, "inherited\n");
}

}  // namespace
}  // namespace mmlgw::run
