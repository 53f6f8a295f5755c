// How one MML command ended, for those who count or report it (the batch mode's exit status, the
// audit trail, the metrics) rather than show it: the text shown stays the only thing operators
// read, and it does not change with what is recorded here.
#pragma once

#include <cstdint>
#include <optional>

#include "lib/text/interrupted.h"

namespace mmlgw::mmlp {

// What every step of a command (dictionary lookup, API call, local command) fails with when the
// command's stop was requested while it ran or before it began.
using text::kInterrupted;

struct CommandOutcome {
  // The command could not be carried out: it did not parse or translate, the API did not answer,
  // its answer could not be rendered, or it answered with a status other than success.
  bool failed = false;
  // The HTTP status of the API's answer; 0 when there was none (a local command, a transport
  // failure, a command that never reached the API).
  int httpStatus = 0;
  // The RetCode the operator was shown, where there was one: 0 on a success line, the failure
  // answer's error code, -1 on the gateway's own failure line.
  std::optional<int64_t> retCode;
  // The operator stopped it (Ctrl-C) before it was over; it counts as failed, and the commands
  // after it on the line were not run.
  bool interrupted = false;

  bool Failed() const {
    return failed || interrupted || (retCode && *retCode != 0) || httpStatus >= 400;
  }
};

}  // namespace mmlgw::mmlp
