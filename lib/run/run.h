// Running a command line through the system shell and capturing what it writes.
#pragma once

#include <expected>
#include <string>

namespace mmlgw::run {

struct ExecResult {
  // Standard output and standard error together, in the order the child wrote them.
  std::string output;
  // Empty when the command ran and exited with status 0; otherwise why not ("exit status 2",
  // "signal: killed", a working directory that cannot be entered, a shell that cannot start).
  std::string error;
};

// Runs "/bin/bash -c commandLine" in `workDir` (empty: the caller's own working directory) with
// the caller's environment and standard input from /dev/null, and waits for it without a time
// limit. Both output streams share one pipe, so their order is kept. Blocks the calling thread;
// safe to call from several threads at once.
ExecResult ExecCmd(const std::string& commandLine, const std::string& workDir);

}  // namespace mmlgw::run
