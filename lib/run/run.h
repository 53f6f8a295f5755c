// Starting commands for operators, and running a command line through the system shell and
// capturing what it writes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <string>
#include <vector>

namespace mmlgw::run {

// How long a process group that was sent SIGTERM has before it gets SIGKILL.
inline constexpr std::chrono::seconds kTermGrace{2};

struct SpawnOptions {
  // argv[0] is the program: a path when it holds a slash, otherwise looked up on PATH.
  std::vector<std::string> argv;
  // Empty: the caller's own working directory.
  std::string workDir;
  // A pipe for standard input; otherwise the null device.
  bool pipeStdin = false;
  // Standard error into the standard output pipe, so that their order is kept; otherwise a pipe
  // of its own.
  bool mergeStderr = true;
};

struct SpawnError {
  enum class Step { kPipe, kFork, kChdir, kSetup, kExec };
  Step step;
  int err;  // errno
};

// A started child, the leader of a process group of its own. The parent's ends of its pipes are
// close-on-exec and owned here.
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child neither waited for nor ended gets EndGroup().
  ~Child();

  pid_t pid() const { return pid_; }  // also its process group id
  int stdinFd() const { return stdin_; }
  int stdoutFd() const { return stdout_; }
  int stderrFd() const { return stderr_; }  // -1 when merged into standard output
  void CloseStdin();
  void CloseOutputs();

  // Waits for the child itself (not the rest of its group) to end; its wait status, or -1 with
  // errno when it cannot be waited for.
  int Wait();

  // Blocks until the child itself has ended (true; it is not reaped, so Wait() returns at once)
  // or `wake` can be read (false), whichever comes first; `wake` -1 waits for the end alone.
  bool WaitForExit(int wake);

  // Sends SIGTERM to the whole group now. The one call that another thread may make while the
  // owner uses the Child (from a stop callback, say), and only until the owner reaps the child
  // (Wait, EndGroup, EndTerminated): the owner must rule out any later call before that, since
  // the number may then belong to someone else.
  void TerminateGroup() const;

  // For a group that was sent SIGTERM: waits up to kTermGrace, reading and dropping whatever it
  // still writes, for the output to end, the child to exit and no other member of its group to
  // run; sends SIGKILL to the group if that did not happen by then; then reaps the child and
  // returns its wait status (-1 with errno when it cannot be waited for). The child is reaped
  // only after the last signal, so no signal can reach a stranger. The pipes are closed.
  int EndTerminated();

  // Sends SIGTERM to the whole group now and returns; SIGKILL follows after kTermGrace unless
  // the group has ended by then, and the child is reaped, on a thread of its own. The pipes are
  // closed. Afterwards the Child is empty.
  void EndGroup();

 private:
  friend std::expected<Child, SpawnError> Spawn(const SpawnOptions& options);
  void Reset();

  // A descriptor that can be read once the child itself has ended (a pidfd), opened at the
  // first need; -1 when the system gives none.
  int ExitFd();
  // Whether the child itself has ended, without reaping it.
  bool Exited() const;

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
  int exit_ = -1;
};

// Starts argv[0] with the caller's environment. The child starts as a fresh process would, not
// as a copy of the gateway: its own process group (so that it and whatever it starts can be
// ended together), every signal at its default action and none blocked, no descriptor open but
// its standard streams, and no ambient capabilities.
std::expected<Child, SpawnError> Spawn(const SpawnOptions& options);

// "exit status 2", "signal: Killed", "" for exit status 0.
std::string ExitText(int status);

struct ExecResult {
  // Standard output and standard error together, in the order the child wrote them.
  std::string output;
  // Empty when the command ran and exited with status 0; otherwise why not ("exit status 2",
  // "signal: killed", a working directory that cannot be entered, a shell that cannot start).
  std::string error;
};

inline constexpr const char* kShell = "/bin/bash";

// The error text of a failed start of kShell in `workDir`.
std::string ShellStartError(const SpawnError& error, const std::string& workDir);

// Runs "/bin/bash -c commandLine" in `workDir` (empty: the caller's own working directory) with
// the caller's environment and standard input from /dev/null, and waits for it without a time
// limit. Both output streams share one pipe, so their order is kept. Blocks the calling thread;
// safe to call from several threads at once.
ExecResult ExecCmd(const std::string& commandLine, const std::string& workDir);

}  // namespace mmlgw::run
