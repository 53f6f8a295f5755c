#include "lib/mml/local_handler.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "lib/log/log.h"
#include "lib/metrics/metrics.h"
#include "lib/mml/describe.h"
#include "lib/render/failure_line.h"
#include "lib/run/run.h"
#include "lib/text/errno_text.h"

namespace mmlgw::mmlp {
namespace {

// A descriptor that can be read once `stop` has been requested, after `onStop` has run on the
// requesting thread; -1 when no stop can come (or no descriptor could be made: the stop then
// acts through `onStop` alone).
class StopSignal {
 public:
  explicit StopSignal(std::stop_token stop, std::function<void()> onStop = {})
      : onStop_(std::move(onStop)) {
    if (!stop.stop_possible()) return;
    fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    callback_.emplace(std::move(stop), Fire{this});  // runs here if already requested
  }
  ~StopSignal() {
    Disarm();
    if (fd_ >= 0) close(fd_);
  }
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // From here on a stop does nothing; one running on another thread has finished when it
  // returns.
  void Disarm() { callback_.reset(); }
  int fd() const { return fd_; }

 private:
  struct Fire {
    StopSignal* self;
    void operator()() const noexcept {
      if (self->onStop_) self->onStop_();
      if (self->fd_ < 0) return;
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = write(self->fd_, &one, sizeof one);
    }
  };

  int fd_ = -1;
  std::function<void()> onStop_;
  std::optional<std::stop_callback<Fire>> callback_;
};

// Keeps everything shown; waits on the descriptor alone, as nobody can leave, and is woken by
// the command's stop as a terminal would be.
class CollectedOutput final : public LocalOutput {
 public:
  explicit CollectedOutput(std::stop_token stop) : stop_(std::move(stop)) {}
  void Write(std::string_view bytes) override { text.append(bytes); }
  bool WaitReadable(int fd) override {
    pollfd p[] = {{fd, POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
    while (poll(p, 2, -1) < 0 && errno == EINTR) {
    }
    return true;
  }
  std::string text;

 private:
  StopSignal stop_;
};

void RecordInterrupt(CommandOutcome* outcome) {
  if (outcome == nullptr) return;
  outcome->interrupted = true;
  outcome->retCode = -1;
}

}  // namespace

std::string RunShellCommand(const MmlCommand& command, const MmlVar& mmlVar,
                            const MmlOutput& /*output*/, LocalOutput& terminal,
                            std::stop_token stop, CommandOutcome* outcome) {
  if (log::DebugOn()) log::Debug("mml:", DescribeCommand(command));
  std::string commandLine;
  for (const Param& param : command.Params) {
    if (param.Name == "cmd") commandLine = param.Value;
  }
  log::Debug("Exec command:", commandLine);
  if (stop.stop_requested()) {
    log::Errorf("exe cmd error: {}; not started", kInterrupted);
    std::string failure = ParseErrorOutput(kInterrupted);
    terminal.Write(failure);
    RecordInterrupt(outcome);
    return failure;
  }
  const std::string header = "Command: " + commandLine + " output:\n\n";
  terminal.Write(header);
  std::string logText = header;

  auto child = run::Spawn({.argv = {run::kShell, "-c", commandLine}, .workDir = mmlVar.MmlHome});
  if (!child) {
    log::Errorf("exe cmd error: {}", run::ShellStartError(child.error(), mmlVar.MmlHome));
    terminal.Write("\n");
    return logText + "\n";
  }
  metrics::Add("mmlgw_local_commands_total");
  // The group is ended from the thread that requests the stop, so that a command blocked in its
  // output wait ends too. Disarmed before the child is reaped, by whichever path: the number of
  // a reaped child may belong to someone else. Declared after `child`, so gone before it.
  const run::Child& running = *child;
  StopSignal interrupt(stop, [&running] { running.TerminateGroup(); });

  // Only the first part is kept, for the MML log: the output itself may be far larger than
  // the gateway should hold for one operator.
  int64_t shown = 0;
  bool cut = false;
  bool operatorGone = false;
  bool interrupted = false;
  std::string error;
  std::array<char, 65536> buffer;
  for (;;) {
    if (!terminal.WaitReadable(child->stdoutFd())) {
      operatorGone = true;
      break;
    }
    // The stop may be what woke the wait; nothing written from then on is shown.
    if (stop.stop_requested()) {
      interrupted = true;
      break;
    }
    const ssize_t n = read(child->stdoutFd(), buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = "read: " + text::ErrnoText(errno);
      break;
    }
    const int64_t take = std::min<int64_t>(n, kMaxShownOutputBytes - shown);
    if (shown < kMaxLoggedOutputBytes) {
      logText.append(buffer.data(),
                     static_cast<size_t>(std::min(take, kMaxLoggedOutputBytes - shown)));
    }
    if (take > 0) terminal.Write(std::string_view(buffer.data(), static_cast<size_t>(take)));
    shown += take;
    if (take < n) {
      cut = true;
      break;
    }
  }

  const bool endedEarly = operatorGone || cut || !error.empty();
  if (!endedEarly && !interrupted) {
    child->CloseOutputs();
    // The output has ended, but the command may still run (it closed its output, or left a
    // member of its group holding none), and a stop must still reach it.
    if (interrupt.fd() >= 0 && !child->WaitForExit(interrupt.fd())) {
      interrupted = true;
    } else {
      interrupt.Disarm();
      const int status = child->Wait();
      error = status < 0 ? "wait: " + text::ErrnoText(errno) : run::ExitText(status);
    }
  }
  std::string ending = "\n";
  if (interrupted) {
    interrupt.Disarm();  // it has sent SIGTERM already
    child->EndTerminated();
    error = "interrupted; its process group was ended";
    ending += ParseErrorOutput(kInterrupted);
    RecordInterrupt(outcome);
  } else if (endedEarly) {
    // The rest of the group too: a pipeline or a background job would otherwise run on.
    interrupt.Disarm();
    child->EndGroup();
    if (operatorGone) error = "the operator left; its process group was ended";
    if (cut) {
      error = "output beyond " + std::to_string(kMaxShownOutputBytes) +
              " bytes; its process group was ended";
      ending += "output cut at " + std::to_string(kMaxShownOutputBytes) + " bytes\n";
    }
  }
  if (!operatorGone) terminal.Write(ending);

  logText += "\n";
  if (shown > kMaxLoggedOutputBytes) {
    logText += "(" + std::to_string(shown - kMaxLoggedOutputBytes) +
               " more bytes of output not logged)\n";
  }
  logText += ending.substr(1);
  if (operatorGone) logText += "(ended: the operator left)\n";
  log::Tracef("Exec output: {}", logText);
  if (!error.empty()) log::Errorf("exe cmd error: {}", error);
  return logText;
}

std::string RunShellCommand(const MmlCommand& command, const MmlVar& mmlVar,
                            const MmlOutput& output, std::stop_token stop,
                            CommandOutcome* outcome) {
  CollectedOutput collected(stop);
  RunShellCommand(command, mmlVar, output, collected, std::move(stop), outcome);
  return std::move(collected.text);
}

}  // namespace mmlgw::mmlp
