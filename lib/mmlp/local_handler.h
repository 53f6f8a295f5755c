// MML commands that the gateway carries out itself instead of calling the HTTP API.
#pragma once

#include <string>
#include <string_view>

#include "lib/mmlp/mml_command.h"
#include "lib/mmlp/mml_var.h"
#include "lib/mmlp/output_desc.h"

namespace mmlgw::mmlp {

// The callFunc of a PUT row that routes its command here (exact text, letter case included).
inline constexpr std::string_view kRunShellCommand = "RunShellCommand";

// Runs the value of the last typed parameter named exactly "cmd" (none: the empty command line)
// through /bin/bash in mmlVar.MmlHome and returns "Command: <line> output:\n\n<output>\n" with
// standard output and standard error as written. Never fails: a failing command still shows
// what it wrote, and the failure only goes to the system log. `output` is not used.
std::string RunShellCommand(const MmlCommand& command, const MmlVar& mmlVar,
                            const MmlOutput& output);

}  // namespace mmlgw::mmlp
