#include "mmlgw/audit/command_recorder.h"

#include <optional>

#include "lib/metrics/metrics.h"

namespace mmlgw::audit {

void CommandRecorder::Record(std::string_view line, const mmlp::CommandOutcome& outcome,
                             std::chrono::steady_clock::duration took) const {
  metrics::Add("mmlgw_mml_commands_total", {{"outcome", outcome.Failed() ? "failed" : "ok"}});
  metrics::ObserveSeconds("mmlgw_mml_command_duration_seconds", {}, took);
  if (trail_) trail_->Command(party_, line, outcome, took);
}

void CommandRecorder::RecordExit(std::string_view line, int status,
                                 std::chrono::steady_clock::duration took) const {
  Record(line, ExitOutcome(status), took);
}

mmlp::CommandOutcome ExitOutcome(int status) {
  return {.failed = status != 0, .httpStatus = 0, .retCode = std::nullopt};
}

}  // namespace mmlgw::audit
