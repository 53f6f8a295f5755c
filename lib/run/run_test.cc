#include "lib/run/run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace mmlgw::run {
namespace {

// Spawn options name only the members that matter to a case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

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

// Everything a started child writes to its standard output, then its wait status.
std::pair<std::string, int> Collect(Child& child) {
  std::string output;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(child.stdoutFd(), buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return {output, child.Wait()};
}

// The "Name:\tvalue" lines of /proc/self/status as the spawned program sees them.
std::map<std::string, std::string> ChildStatus() {
  auto child = Spawn({.argv = {"cat", "/proc/self/status"}});
  EXPECT_TRUE(child.has_value());
  if (!child) return {};
  std::istringstream lines(Collect(*child).first);
  std::map<std::string, std::string> fields;
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const size_t value = line.find_first_not_of(" \t", colon + 1);
    fields[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
  }
  return fields;
}

// The gateway's signal state as a child must not see it: ignored, caught and blocked signals.
class GatewaySignalState : public ::testing::Test {
 protected:
  static void Caught(int) {}
  void SetUp() override {
    struct sigaction ignore {}, catcher{};
    ignore.sa_handler = SIG_IGN;
    catcher.sa_handler = Caught;
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &savedPipe_), 0);
    ASSERT_EQ(sigaction(SIGINT, &ignore, &savedInt_), 0);
    ASSERT_EQ(sigaction(SIGUSR1, &catcher, &savedUsr1_), 0);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGHUP);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &savedMask_), 0);
  }
  void TearDown() override {
    pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
    sigaction(SIGPIPE, &savedPipe_, nullptr);
    sigaction(SIGINT, &savedInt_, nullptr);
    sigaction(SIGUSR1, &savedUsr1_, nullptr);
  }

 private:
  struct sigaction savedPipe_ {}, savedInt_{}, savedUsr1_{};
  sigset_t savedMask_{};
};

TEST_F(GatewaySignalState, ChildStartsWithDefaultActionsAndNothingBlocked) {
  std::map<std::string, std::string> status = ChildStatus();
  EXPECT_EQ(status["SigBlk"], "0000000000000000");
  EXPECT_EQ(status["SigIgn"], "0000000000000000");
  // The spawning thread keeps its own mask.
  sigset_t now;
  pthread_sigmask(SIG_SETMASK, nullptr, &now);
  EXPECT_TRUE(sigismember(&now, SIGTERM));
}

TEST(SpawnTest, NoDescriptorBeyondTheStandardThree) {
  // Descriptors the gateway holds without close-on-exec (a listening socket, a database
  // connection): none may reach an operator's command.
  const int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  const int high = fcntl(leaked, F_DUPFD, 900);
  ASSERT_GE(high, 0);
  auto child = Spawn({.argv = {"/bin/bash", "-c", "ls /proc/$$/fd; true"}, .pipeStdin = true,
                      .mergeStderr = false});
  close(leaked);
  close(high);
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(Collect(*child), std::make_pair(std::string("0\n1\n2\n"), 0));
}

TEST(SpawnTest, StandardStreamsAreThePipes) {
  auto child = Spawn({.argv = {"/bin/bash", "-c", "read line; echo \"out $line\"; echo err >&2"},
                      .pipeStdin = true,
                      .mergeStderr = false});
  ASSERT_TRUE(child.has_value());
  ASSERT_EQ(write(child->stdinFd(), "in\n", 3), 3);
  child->CloseStdin();
  char err[16] = {};
  EXPECT_EQ(read(child->stderrFd(), err, sizeof err), 4);
  EXPECT_STREQ(err, "err\n");
  EXPECT_EQ(Collect(*child), std::make_pair(std::string("out in\n"), 0));
}

TEST(SpawnTest, OwnProcessGroupAndSession) {
  auto child = Spawn({.argv = {"/bin/bash", "-c", "ps -o pgid= -p $$; ps -o sid= -p $$"}});
  ASSERT_TRUE(child.has_value());
  const pid_t pid = child->pid();
  auto [output, status] = Collect(*child);
  std::istringstream fields(output);
  pid_t pgid = 0, sid = 0;
  fields >> pgid >> sid;
  EXPECT_EQ(pgid, pid);
  EXPECT_NE(pgid, getpgrp());
  // Not a session of its own: it stays out of terminals, but a new session is not needed for
  // ending it together with what it starts.
  EXPECT_EQ(sid, getsid(0));
  EXPECT_EQ(status, 0);
}

// Raises CAP_NET_BIND_SERVICE into this thread's ambient set; false where the thread does not
// hold it (then there is nothing a child could be passed).
bool RaiseAmbientCapability() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  const unsigned bit = 1U << CAP_NET_BIND_SERVICE;
  if ((data[0].permitted & bit) == 0) return false;
  data[0].inheritable |= bit;
  if (syscall(SYS_capset, &header, data) != 0) return false;
  return prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_BIND_SERVICE, 0, 0) == 0;
}

TEST(SpawnTest, NoAmbientCapabilities) {
  // A gateway started with ambient capabilities (to bind port 22, say) must not hand them on to
  // every command an operator runs.
  const bool raised = RaiseAmbientCapability();
  std::map<std::string, std::string> status = ChildStatus();
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  EXPECT_EQ(status["CapAmb"], "0000000000000000");
  if (!raised) std::printf("note: no capability to raise here; only the empty case was seen\n");
}

TEST(SpawnTest, StartFailuresNameTheStep) {
  // A file without execute permission.
  std::string path = std::filesystem::temp_directory_path() / "run_test_XXXXXX";
  const int fd = mkstemp(path.data());
  ASSERT_GE(fd, 0);
  close(fd);
  struct Case {
    SpawnOptions options;
    SpawnError::Step step;
    int err;
  } cases[] = {
      {{.argv = {"no-such-program-mmlgw"}}, SpawnError::Step::kExec, ENOENT},
      {{.argv = {"/no/such/program"}}, SpawnError::Step::kExec, ENOENT},
      {{.argv = {path}}, SpawnError::Step::kExec, EACCES},
      {{.argv = {"true"}, .workDir = "/no/such/dir"}, SpawnError::Step::kChdir, ENOENT},
  };
  for (const Case& c : cases) {
    auto child = Spawn(c.options);
    ASSERT_FALSE(child.has_value()) << c.options.argv[0];
    EXPECT_EQ(child.error().step, c.step) << c.options.argv[0];
    EXPECT_EQ(child.error().err, c.err) << c.options.argv[0];
  }
  std::filesystem::remove(path);
}

// Whether a process of the group still runs. Zombies do not count: a member orphaned when its
// parent died waits for init to reap it, and some inits (in containers) take their time.
bool GroupAlive(pid_t pgid) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid pgrp ...": comm may hold spaces and parentheses.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 1));
    char state = 0;
    pid_t ppid = 0, group = 0;
    fields >> state >> ppid >> group;
    if (group == pgid && state != 'Z') return true;
  }
  return false;
}

bool WaitFor(auto condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(SpawnTest, EndGroupReachesEveryMemberAndReturnsAtOnce) {
  struct Case {
    const char* name;
    std::string script;
    std::chrono::milliseconds atLeast;  // a group that ignores SIGTERM waits for SIGKILL
  } cases[] = {
      {"obeys SIGTERM", "sleep 100 & sleep 100 & echo ready; wait", std::chrono::milliseconds(0)},
      {"ignores SIGTERM", "trap '' TERM; sleep 100 & echo ready; wait",
       std::chrono::milliseconds(1900)},
  };
  for (const Case& c : cases) {
    auto child = Spawn({.argv = {"/bin/bash", "-c", c.script}});
    ASSERT_TRUE(child.has_value()) << c.name;
    char ready[6] = {};
    ASSERT_EQ(read(child->stdoutFd(), ready, sizeof ready), 6) << c.name;
    const pid_t pgid = child->pid();
    const auto began = std::chrono::steady_clock::now();
    child->EndGroup();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(200)) << c.name;
    EXPECT_EQ(child->pid(), -1) << c.name;
    EXPECT_TRUE(WaitFor([&] { return !GroupAlive(pgid); }, std::chrono::seconds(5))) << c.name;
    EXPECT_GE(std::chrono::steady_clock::now() - began, c.atLeast) << c.name;
  }
}

TEST(SpawnTest, EndTerminatedGivesTheGroupItsGraceThenKills) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    std::string script;  // writes "ready" once every member runs
    milliseconds atLeast, below;
    int endedBy;  // the signal the child itself died of
  } cases[] = {
      {"obeys SIGTERM", "sleep 100 & echo ready; wait", milliseconds(0), milliseconds(1000),
       SIGTERM},
      {"ignores SIGTERM", "trap '' TERM; echo ready; sleep 100", milliseconds(1900),
       milliseconds(4000), SIGKILL},
      // The child and the pipe end at once; what is left of the group holds neither.
      {"a member without the pipe ignores SIGTERM",
       "(trap '' TERM; echo ready >&3; exec sleep 100 3>&-) 3>&1 >/dev/null 2>&1 & wait",
       milliseconds(1900), milliseconds(4000), SIGTERM},
  };
  for (const Case& c : cases) {
    auto child = Spawn({.argv = {"/bin/bash", "-c", c.script}});
    ASSERT_TRUE(child.has_value()) << c.name;
    char ready[6] = {};
    ASSERT_EQ(read(child->stdoutFd(), ready, sizeof ready), 6) << c.name;
    const pid_t pgid = child->pid();
    const auto began = std::chrono::steady_clock::now();
    child->TerminateGroup();
    const int status = child->EndTerminated();
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_GE(took, c.atLeast) << c.name;
    EXPECT_LT(took, c.below) << c.name;
    ASSERT_TRUE(WIFSIGNALED(status)) << c.name << ": " << status;
    EXPECT_EQ(WTERMSIG(status), c.endedBy) << c.name;
    EXPECT_EQ(child->pid(), -1) << c.name;
    // SIGKILL takes its moment to land after the call that sent it.
    EXPECT_TRUE(WaitFor([&] { return !GroupAlive(pgid); }, milliseconds(500))) << c.name;
  }
}

TEST(SpawnTest, DroppingARunningChildEndsItsGroup) {
  pid_t pgid = 0;
  {
    auto child = Spawn({.argv = {"/bin/bash", "-c", "sleep 100 & echo ready; wait"}});
    ASSERT_TRUE(child.has_value());
    char ready[6] = {};
    ASSERT_EQ(read(child->stdoutFd(), ready, sizeof ready), 6);
    pgid = child->pid();
  }
  EXPECT_TRUE(WaitFor([&] { return !GroupAlive(pgid); }, std::chrono::seconds(5)));
}

}  // namespace
}  // namespace mmlgw::run
