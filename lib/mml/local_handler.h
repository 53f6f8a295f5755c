// MML commands that the gateway carries out itself instead of calling the HTTP API.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "lib/mml/mml_command.h"
#include "lib/mml/mml_var.h"
#include "lib/render/outcome.h"
#include "lib/render/output_desc.h"

namespace mmlgw::mmlp {

// The callFunc of a PUT row that routes its command here (exact text, letter case included).
inline constexpr std::string_view kRunShellCommand = "RunShellCommand";

// Output of a local command passed on to the operator; beyond it the command is ended.
inline constexpr int64_t kMaxShownOutputBytes = int64_t{64} << 20;
// Output of a local command kept in the MML log; of the rest only the size is noted.
inline constexpr int64_t kMaxLoggedOutputBytes = int64_t{64} << 10;

// The operator's terminal while a local command runs.
class LocalOutput {
 public:
  virtual ~LocalOutput() = default;
  // Shows the next piece of text at once.
  virtual void Write(std::string_view bytes) = 0;
  // Blocks until `fd` can be read (data or its end) or the operator has gone; false when gone.
  //
  // May also return true early, with `fd` not readable, once the stop of the running command
  // has been requested: the SSH side wakes the wait then (Ctrl-C), since a command that ignores
  // SIGTERM would otherwise keep it blocked. So a caller checks its stop after every wake, and
  // once the stop is requested calls this no more (the wait would not block again, and the
  // caller would spin); it then does its own bounded waiting.
  virtual bool WaitReadable(int fd) = 0;
};

// Runs the value of the last typed parameter named exactly "cmd" (none: the empty command line)
// through /bin/bash in mmlVar.MmlHome, in a process group of its own. `terminal` gets
// "Command: <line> output:\n\n", then standard output and standard error as they are written,
// then "\n". Past kMaxShownOutputBytes the command's group is ended and a last line says the
// output was cut; when the operator goes away the group is ended at once. Never fails: a
// failing command still shows what it wrote, and the failure only goes to the system log.
// Returns the text for the MML log: the same, but with only the first kMaxLoggedOutputBytes of
// output and a note of how many bytes followed. `output` is not used.
//
// When `stop` is requested (from any thread) the command's group gets SIGTERM at once, and
// SIGKILL kTermGrace (lib/run) later if any of it still runs; what it writes from then on is not
// shown, and the closing "\n" is followed by the failure line of kInterrupted.
// A stop requested before the command starts runs nothing and shows the failure line alone.
// Either way `outcome`, if given, records the command as interrupted, with RetCode -1; an
// uninterrupted command leaves it as it is.
std::string RunShellCommand(const MmlCommand& command, const MmlVar& mmlVar,
                            const MmlOutput& output, LocalOutput& terminal,
                            std::stop_token stop = {}, CommandOutcome* outcome = nullptr);

// The same without a terminal: returns everything that would have been shown.
std::string RunShellCommand(const MmlCommand& command, const MmlVar& mmlVar,
                            const MmlOutput& output, std::stop_token stop = {},
                            CommandOutcome* outcome = nullptr);

}  // namespace mmlgw::mmlp
