// Where a finished command goes once it is over: the audit trail and the command metrics. The
// shell, batch MML and exec commands all end here, so that one command is counted and recorded
// the same way whichever way it came in, and failed means the same thing everywhere.
#pragma once

#include <chrono>
#include <string_view>
#include <utility>

#include "lib/render/outcome.h"
#include "mmlgw/audit/audit.h"

namespace mmlgw::audit {

class CommandRecorder {
 public:
  // `trail` may be null: then only the metrics count.
  CommandRecorder(AuditTrail* trail, Party party) : trail_(trail), party_(std::move(party)) {}

  // One command as typed and how it ended.
  void Record(std::string_view line, const mmlp::CommandOutcome& outcome,
              std::chrono::steady_clock::duration took) const;

  // A command run on the host for an exec request: failed when its exit status is not 0.
  void RecordExit(std::string_view line, int status,
                  std::chrono::steady_clock::duration took) const;

 private:
  AuditTrail* const trail_;
  const Party party_;
};

// How a host command's exit status counts: failed unless 0. It has no RetCode or HTTP status.
mmlp::CommandOutcome ExitOutcome(int status);

}  // namespace mmlgw::audit
