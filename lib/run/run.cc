#include "lib/run/run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "lib/log/log.h"

extern char** environ;

namespace mmlgw::run {
namespace {

constexpr const char* kShell = "/bin/bash";

std::string ErrnoText(int err) { return std::strerror(err); }

// The file actions and attributes of one spawn, released on every way out.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
    // The command gets the signal state of a fresh process, not the gateway's: the gateway
    // ignores SIGPIPE (so would "yes | head") and its threads may block signals.
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  posix_spawn_file_actions_t* actions() { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

std::string ExitText(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return "";
    return "exit status " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) return std::string("signal: ") + strsignal(WTERMSIG(status));
  return "unknown wait status " + std::to_string(status);
}

}  // namespace

ExecResult ExecCmd(const std::string& commandLine, const std::string& workDir) {
  log::Debug("Exec command:", commandLine);
  ExecResult result;

  // Close-on-exec keeps the pipe out of any other child started at the same time; dup2 onto the
  // child's descriptors 1 and 2 clears the flag there.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    result.error = "pipe: " + ErrnoText(errno);
    return result;
  }
  const int readEnd = fds[0];
  const int writeEnd = fds[1];

  pid_t pid = 0;
  int spawnError = 0;
  {
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(setup.actions(), writeEnd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(setup.actions(), writeEnd, STDERR_FILENO);
    if (!workDir.empty()) {
      posix_spawn_file_actions_addchdir_np(setup.actions(), workDir.c_str());
    }
    char* argv[] = {const_cast<char*>(kShell), const_cast<char*>("-c"),
                    const_cast<char*>(commandLine.c_str()), nullptr};
    spawnError = posix_spawn(&pid, kShell, setup.actions(), setup.attributes(), argv, environ);
  }
  close(writeEnd);
  if (spawnError != 0) {
    close(readEnd);
    // glibc reports a failed file action (the chdir, mostly) the same way as a failed exec.
    if (!workDir.empty() && access(workDir.c_str(), X_OK) != 0) {
      result.error = "chdir " + workDir + ": " + ErrnoText(errno);
    } else {
      result.error = std::string("fork/exec ") + kShell + ": " + ErrnoText(spawnError);
    }
    return result;
  }

  char buffer[65536];
  for (;;) {
    ssize_t n = read(readEnd, buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      result.error = "read: " + ErrnoText(errno);
      break;
    }
  }
  close(readEnd);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      if (result.error.empty()) result.error = "wait: " + ErrnoText(errno);
      return result;
    }
  }
  std::string exitText = ExitText(status);
  if (result.error.empty()) result.error = std::move(exitText);
  return result;
}

}  // namespace mmlgw::run
