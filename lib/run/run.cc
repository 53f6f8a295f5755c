#include "lib/run/run.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "lib/log/log.h"
#include "lib/net/deadline.h"
#include "lib/text/errno_text.h"

extern char** environ;

namespace mmlgw::run {
namespace {

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// argv[0] as a path to execute: as given when it names a path, else the first executable file
// of that name on PATH. Done before fork, where allocating is still allowed.
std::expected<std::string, int> ProgramPath(const std::string& name) {
  if (name.empty()) return std::unexpected(ENOENT);
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/bin:/usr/bin";
  int err = ENOENT;
  for (;;) {
    const size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
      err = EACCES;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::unexpected(err);
}

// Everything the child needs, prepared before fork: between fork and exec a child of a threaded
// process may only make system calls.
struct Plan {
  std::string program;
  std::vector<char*> argv;
  const char* workDir = nullptr;
  int stdinFrom = -1;  // -1: the null device
  int stdoutTo = -1;
  int stderrTo = -1;
  int report = -1;  // close-on-exec; the failed step and errno go here
  unsigned maxFd = 0;
};

struct Report {
  int step;
  int err;
};

[[noreturn]] void Fail(int report, SpawnError::Step step) {
  const Report message{static_cast<int>(step), errno};
  ssize_t ignored = write(report, &message, sizeof message);
  (void)ignored;
  _exit(127);
}

// A descriptor the child still needs moved above the standard three, so that setting up one
// standard stream cannot overwrite the source of another (the gateway may run with one of its
// own standard streams closed, and then a pipe may be 0, 1 or 2).
int AboveStdio(int fd, int report) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) Fail(report, SpawnError::Step::kSetup);
  return moved;
}

void CloseFrom(unsigned first, unsigned last, unsigned maxFd) {
  if (first > last) return;
  if (close_range(first, last, 0) == 0) return;
  // Kernels before 5.9: close one by one up to the descriptor limit.
  for (unsigned fd = first; fd <= last && fd <= maxFd; ++fd) close(static_cast<int>(fd));
}

[[noreturn]] void RunChild(Plan& plan) {
  // Signal actions first, while everything is still blocked (the parent blocked it all before
  // fork): no handler of the gateway's may run in the child.
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &defaultAction, nullptr);
  }
  int report = plan.report;
  if (report <= STDERR_FILENO) {
    report = fcntl(report, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (report < 0) _exit(127);
  }
  if (setpgid(0, 0) != 0) Fail(report, SpawnError::Step::kSetup);
  // Kernels without ambient capabilities say EINVAL; then there is nothing to clear.
  if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
    Fail(report, SpawnError::Step::kSetup);
  }

  int in = AboveStdio(plan.stdinFrom, report);
  const int out = AboveStdio(plan.stdoutTo, report);
  const int err = AboveStdio(plan.stderrTo, report);
  if (in < 0) {
    in = open("/dev/null", O_RDONLY);
    if (in < 0) Fail(report, SpawnError::Step::kSetup);
  }
  // dup2 onto the same number keeps close-on-exec; open gave the null device without it.
  if ((in != STDIN_FILENO && dup2(in, STDIN_FILENO) < 0) || dup2(out, STDOUT_FILENO) < 0 ||
      dup2(err, STDERR_FILENO) < 0) {
    Fail(report, SpawnError::Step::kSetup);
  }
  const unsigned reportFd = static_cast<unsigned>(report);
  CloseFrom(STDERR_FILENO + 1, reportFd - 1, plan.maxFd);
  CloseFrom(reportFd + 1, ~0U, plan.maxFd);

  if (plan.workDir != nullptr && chdir(plan.workDir) != 0) Fail(report, SpawnError::Step::kChdir);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(plan.program.c_str(), plan.argv.data(), environ);
  Fail(report, SpawnError::Step::kExec);
}

// Reaps `pid` without blocking; true once it is gone (or was never ours to wait for).
bool Reaped(pid_t pid) {
  int status = 0;
  const pid_t r = waitpid(pid, &status, WNOHANG);
  return r == pid || (r < 0 && errno == ECHILD);
}

// Whether a process of group `group` other than a zombie still runs. The leader of a group that is
// not yet reaped stays a zombie member, so signal 0 to the group cannot tell; /proc can. A
// process that cannot be read counts as gone.
bool GroupStillRuns(pid_t group) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return false;
  bool runs = false;
  while (!runs) {
    const dirent* entry = readdir(proc);
    if (entry == nullptr) break;
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    const std::string path = std::string("/proc/") + entry->d_name + "/stat";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    std::array<char, 512> text{};
    const ssize_t n = read(fd, text.data(), text.size() - 1);
    close(fd);
    if (n <= 0) continue;
    // "pid (name) state ppid pgrp ...": the name may hold anything, its last ")" ends it.
    const std::string_view line(text.data(), static_cast<size_t>(n));
    const size_t nameEnd = line.rfind(')');
    if (nameEnd == std::string_view::npos) continue;
    char state = 0;
    long parent = 0, processGroup = 0;
    if (std::sscanf(text.data() + nameEnd + 1, " %c %ld %ld", &state, &parent, &processGroup) !=
        3) {
      continue;
    }
    runs = processGroup == group && state != 'Z' && state != 'X';
  }
  closedir(proc);
  return runs;
}

void EndGroupInBackground(pid_t pid) {
  kill(-pid, SIGTERM);
  auto escalate = [pid] {
    // The leader is reaped only here, and the group is signalled no more once it is empty:
    // after that its number may belong to someone else.
    const net::Deadline deadline = net::Deadline::In(kTermGrace);
    bool leaderGone = false;
    while (!deadline.Passed()) {
      if (!leaderGone) leaderGone = Reaped(pid);
      if (leaderGone && kill(-pid, 0) != 0 && errno == ESRCH) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(-pid, SIGKILL);
    if (!leaderGone) {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  };
  try {
    std::thread(escalate).detach();
  } catch (const std::system_error& e) {
    log::Error("Failed to start a thread to end a command:", e.what());
    kill(-pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0) EndGroup();
    Reset();
    pid_ = std::exchange(other.pid_, -1);
    stdin_ = std::exchange(other.stdin_, -1);
    stdout_ = std::exchange(other.stdout_, -1);
    stderr_ = std::exchange(other.stderr_, -1);
    exit_ = std::exchange(other.exit_, -1);
  }
  return *this;
}

Child::~Child() {
  if (pid_ > 0) EndGroup();
  Reset();
}

void Child::Reset() {
  CloseStdin();
  CloseOutputs();
  CloseFd(exit_);
  pid_ = -1;
}

void Child::CloseStdin() { CloseFd(stdin_); }

void Child::CloseOutputs() {
  CloseFd(stdout_);
  CloseFd(stderr_);
}

int Child::Wait() {
  if (pid_ <= 0) {
    errno = ECHILD;
    return -1;
  }
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  pid_ = -1;
  return status;
}

void Child::EndGroup() {
  if (pid_ > 0) EndGroupInBackground(pid_);
  Reset();
}

int Child::ExitFd() {
  // The system call itself: the C library's declaration of its wrapper is not usable from C++
  // in every version (glibc 2.36 leaves out the C linkage).
  if (exit_ < 0 && pid_ > 0) exit_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  return exit_;
}

bool Child::Exited() const {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno != EINTR;  // not ours to wait for: nothing to wait for either
  }
  return info.si_pid == pid_;
}

// Without a pidfd (kernels before 5.3) the end is looked for this often.
constexpr int kExitCheckMillis = 20;

bool Child::WaitForExit(int wake) {
  if (pid_ <= 0) return true;
  const int exitFd = ExitFd();
  for (;;) {
    if (Exited()) return true;
    pollfd fds[] = {{wake, POLLIN, 0}, {exitFd, POLLIN, 0}};  // -1 is left out by poll
    if (poll(fds, 2, exitFd >= 0 ? -1 : kExitCheckMillis) > 0 && fds[0].revents != 0) {
      return false;
    }
  }
}

void Child::TerminateGroup() const {
  if (pid_ > 0) kill(-pid_, SIGTERM);
}

int Child::EndTerminated() {
  if (pid_ <= 0) {
    errno = ECHILD;
    return -1;
  }
  const net::Deadline deadline = net::Deadline::In(kTermGrace);
  const int exitFd = ExitFd();
  std::array<char, 16384> dropped;
  bool exited = false;
  for (;;) {
    if (!exited) exited = Exited();
    const bool writing = stdout_ >= 0 || stderr_ >= 0;
    if (exited && !writing && !GroupStillRuns(pid_)) break;
    int timeout = deadline.MillisecondsLeft();
    if (timeout == 0) {
      kill(-pid_, SIGKILL);  // the leader is not reaped yet: the group is still this one
      break;
    }
    // A member that holds no pipe, or an end that no descriptor announces, is looked for.
    if ((exited && !writing) || (!exited && exitFd < 0))
      timeout = std::min(timeout, kExitCheckMillis);
    pollfd fds[] = {{stdout_, POLLIN, 0}, {stderr_, POLLIN, 0}, {exited ? -1 : exitFd, POLLIN, 0}};
    if (poll(fds, 3, timeout) <= 0) continue;
    int* outputs[] = {&stdout_, &stderr_};
    for (size_t i = 0; i < std::size(outputs); ++i) {
      int& fd = *outputs[i];
      if (fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fd, dropped.data(), dropped.size());
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) CloseFd(fd);
    }
  }
  CloseOutputs();
  return Wait();
}

std::expected<Child, SpawnError> Spawn(const SpawnOptions& options) {
  Plan plan;
  if (options.argv.empty()) return std::unexpected(SpawnError{SpawnError::Step::kExec, ENOENT});
  auto program = ProgramPath(options.argv[0]);
  if (!program) return std::unexpected(SpawnError{SpawnError::Step::kExec, program.error()});
  plan.program = std::move(*program);
  std::vector<std::string> args = options.argv;
  for (std::string& arg : args) plan.argv.push_back(arg.data());
  plan.argv.push_back(nullptr);
  if (!options.workDir.empty()) plan.workDir = options.workDir.c_str();
  rlimit limit{};
  plan.maxFd = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                   ? static_cast<unsigned>(limit.rlim_cur)
                   : 65536;

  // Close-on-exec everywhere, so that no other child started meanwhile gets these; the child
  // clears it on its copies by dup2.
  Child child;
  int childEnds[3] = {-1, -1, -1};
  auto closeChildEnds = [&] {
    for (int& fd : childEnds) CloseFd(fd);
  };
  auto pipeError = [&] {
    const int err = errno;
    closeChildEnds();
    return std::unexpected(SpawnError{SpawnError::Step::kPipe, err});
  };
  int fds[2];
  if (options.pipeStdin) {
    if (pipe2(fds, O_CLOEXEC) != 0) return pipeError();
    childEnds[0] = fds[0];
    child.stdin_ = fds[1];
  }
  if (pipe2(fds, O_CLOEXEC) != 0) return pipeError();
  child.stdout_ = fds[0];
  childEnds[1] = fds[1];
  if (!options.mergeStderr) {
    if (pipe2(fds, O_CLOEXEC) != 0) return pipeError();
    child.stderr_ = fds[0];
    childEnds[2] = fds[1];
  }
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return pipeError();
  plan.stdinFrom = childEnds[0];
  plan.stdoutTo = childEnds[1];
  plan.stderrTo = options.mergeStderr ? childEnds[1] : childEnds[2];
  plan.report = report[1];

  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  const pid_t pid = fork();
  if (pid == 0) RunChild(plan);
  const int forkErr = errno;
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  closeChildEnds();
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    return std::unexpected(SpawnError{SpawnError::Step::kFork, forkErr});
  }

  // The report pipe closes on exec; a failed step writes to it first.
  Report message{};
  ssize_t n;
  while ((n = read(report[0], &message, sizeof message)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof message)) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(SpawnError{static_cast<SpawnError::Step>(message.step), message.err});
  }
  child.pid_ = pid;
  return child;
}

std::string ExitText(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return "";
    return "exit status " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) return std::string("signal: ") + strsignal(WTERMSIG(status));
  return "unknown wait status " + std::to_string(status);
}

std::string ShellStartError(const SpawnError& error, const std::string& workDir) {
  switch (error.step) {
    case SpawnError::Step::kPipe:
      return "pipe: " + text::ErrnoText(error.err);
    case SpawnError::Step::kChdir:
      return "chdir " + workDir + ": " + text::ErrnoText(error.err);
    default:
      return std::string("fork/exec ") + kShell + ": " + text::ErrnoText(error.err);
  }
}

ExecResult ExecCmd(const std::string& commandLine, const std::string& workDir) {
  log::Debug("Exec command:", commandLine);
  ExecResult result;
  auto child = Spawn({.argv = {kShell, "-c", commandLine}, .workDir = workDir});
  if (!child) {
    result.error = ShellStartError(child.error(), workDir);
    return result;
  }

  char buffer[65536];
  for (;;) {
    ssize_t n = read(child->stdoutFd(), buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      result.error = "read: " + text::ErrnoText(errno);
      break;
    }
  }
  child->CloseOutputs();

  const int status = child->Wait();
  if (status < 0) {
    if (result.error.empty()) result.error = "wait: " + text::ErrnoText(errno);
    return result;
  }
  std::string exitText = ExitText(status);
  if (result.error.empty()) result.error = std::move(exitText);
  return result;
}

}  // namespace mmlgw::run
