/*
 * Runs a shell command line, copying its output to a terminal interface piece by piece while
 * building a shorter text for the MML log. One loop waits, reads and forwards until the output
 * ends, the operator leaves, a read fails or the size limit is passed. How it stopped decides
 * whether the process group is ended or the shell's exit status collected. The overload without a
 * terminal runs the same code against a collector in memory.
 */
#include "lib/mmlp/local_handler.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "lib/log/log.h"
#include "lib/metrics/metrics.h"
#include "lib/mmlp/describe.h"
#include "lib/run/run.h"
#include "lib/text/errno_text.h"

namespace mmlgw::mmlp {
namespace {

// Keeps everything shown; waits on the descriptor alone, as nobody can leave.
class CollectedOutput final : public LocalOutput {
 public:
  void Write(std::string_view bytes) override { text.append(bytes); }
  bool WaitReadable(int fd) override {
    pollfd p{fd, POLLIN, 0};
    // A signal restarts the wait; after any other poll error the caller goes on to its read.
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    return true;
  }
  std::string text;
};

}  // namespace

std::string RunShellCommand(const MmlCommand& command, const MmlVar& mmlVar,
                            const MmlOutput& /*output*/, LocalOutput& terminal) {
  if (log::DebugOn()) log::Debug("mml:", DescribeCommand(command));
  std::string commandLine;
  for (const Param& param : command.Params) {
    if (param.Name == "cmd") commandLine = param.Value;
  }
  log::Debug("Exec command:", commandLine);
  const std::string header = "Command: " + commandLine + " output:\n\n";
  terminal.Write(header);
  std::string logText = header;

  auto child = run::Spawn({.argv = {run::kShell, "-c", commandLine}, .workDir = mmlVar.MmlHome});
  // A shell that did not start still shows the header and an empty output, and is not counted in
  // the metric below.
  if (!child) {
    log::Errorf("exe cmd error: {}", run::ShellStartError(child.error(), mmlVar.MmlHome));
    terminal.Write("\n");
    return logText + "\n";
  }
  metrics::Add("mmlgw_local_commands_total");

  // Only the first part is kept, for the MML log: the output itself may be far larger than
  // the gateway should hold for one operator.
  int64_t shown = 0;
  bool cut = false;
  bool operatorGone = false;
  std::string error;
  std::array<char, 65536> buffer;
  for (;;) {
    if (!terminal.WaitReadable(child->stdoutFd())) {
      operatorGone = true;
      break;
    }
    const ssize_t n = read(child->stdoutFd(), buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = "read: " + text::ErrnoText(errno);
      break;
    }
    // The part of this piece that still fits. Output of exactly 67108864 bytes is not cut, as the
    // next read returns 0; one byte more makes take smaller than n, which sets cut below.
    const int64_t take = std::min<int64_t>(n, kMaxShownOutputBytes - shown);
    // With 60000 bytes shown and 10000 taken, 5536 are logged. The check also keeps the difference
    // from going negative, which the cast would turn into a huge size.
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

  std::string ending = "\n";
  if (operatorGone || cut || !error.empty()) {
    // The rest of the group too: a pipeline or a background job would otherwise run on.
    child->EndGroup();
    if (operatorGone) error = "the operator left; its process group was ended";
    if (cut) {
      error = "output beyond " + std::to_string(kMaxShownOutputBytes) +
              " bytes; its process group was ended";
      ending += "output cut at " + std::to_string(kMaxShownOutputBytes) + " bytes\n";
    }
  } else {
    child->CloseOutputs();
    const int status = child->Wait();
    error = status < 0 ? "wait: " + text::ErrnoText(errno) : run::ExitText(status);
  }
  if (!operatorGone) terminal.Write(ending);

  logText += "\n";
  if (shown > kMaxLoggedOutputBytes) {
    logText += "(" + std::to_string(shown - kMaxLoggedOutputBytes) +
               " more bytes of output not logged)\n";
  }
  // The line feed that starts ending was already added, ahead of the note on unlogged bytes, so
  // only the cut line, if any, remains.
  logText += ending.substr(1);
  if (operatorGone) logText += "(ended: the operator left)\n";
  log::Tracef("Exec output: {}", logText);
  if (!error.empty()) log::Errorf("exe cmd error: {}", error);
  return logText;
}

std::string RunShellCommand(const MmlCommand& command, const MmlVar& mmlVar,
                            const MmlOutput& output) {
  CollectedOutput collected;
  RunShellCommand(command, mmlVar, output, collected);
  return std::move(collected.text);
}

}  // namespace mmlgw::mmlp
