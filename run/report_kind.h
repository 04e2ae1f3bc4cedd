#pragma once

#include "run/run_status.h"

namespace morvanta {

// What a report of a run tells the screen, for the question whether it is still current
// when it is shown (VerificationRun::is_current): a report is posted on one of the run's
// threads and shown later on another, and a Stop, Reset, import, Start, pause or resume
// may have come in between.
enum class ReportKind {
  result,      // a row, the counters, the progress or a warning of the run
  completion,  // the orb's stop and the completion box
  status,      // a status line that holds for the run whether paused or not
  paused,      // the status "Paused", which holds only while paused
  resumed,     // a status that holds only while not paused ("Verifying..." again)
};

// Returns the kind of the report that shows `status`.
constexpr ReportKind report_kind(const RunStatus& status) noexcept {
  switch (status.kind) {
    case RunStatus::Kind::paused:
      return ReportKind::paused;
    case RunStatus::Kind::verifying_again:
      return ReportKind::resumed;
    default:
      return ReportKind::status;
  }
}

}  // namespace morvanta
