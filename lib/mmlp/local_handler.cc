#include "lib/mmlp/local_handler.h"

#include "lib/log/log.h"
#include "lib/mmlp/describe.h"
#include "lib/run/run.h"

namespace mmlgw::mmlp {

std::string RunShellCommand(const MmlCommand& command, const MmlVar& mmlVar,
                            const MmlOutput& /*output*/) {
  log::Debug("mml:", DescribeCommand(command));
  std::string commandLine;
  for (const Param& param : command.Params) {
    if (param.Name == "cmd") commandLine = param.Value;
  }
  run::ExecResult result = run::ExecCmd(commandLine, mmlVar.MmlHome);
  log::Tracef("Exec output: {}", result.output);
  if (!result.error.empty()) log::Errorf("exe cmd error: {}", result.error);
  return "Command: " + commandLine + " output:\n\n" + result.output + "\n";
}

}  // namespace mmlgw::mmlp
