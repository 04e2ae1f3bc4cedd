#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "run/report_kind.h"
#include "run/run_id.h"
#include "run/run_status.h"
#include "verifier/policy_refusal.h"
#include "verifier/verdict.h"

namespace morvanta {

// How often, at most, the run's results reach the screen during a burst: four times a
// second, faster than anyone reads a table that moves, and each repaint of the table, the
// counters and the bar costs the GUI thread (and the X server) alike. Counters, rows and
// progress that come in between are shown together; a result after a quiet spell is shown
// at once.
inline constexpr std::chrono::milliseconds kReportInterval{250};

// A verdict for the results table: the address and its verdict.
struct RowReport {
  std::string email;
  Verdict verdict;
};

// The reports of a run's changes other than its results, each shown in the order it came.
// A new status of the run.
struct StatusReport {
  RunId run = 0;
  RunStatus status;
};
// The run completed with `total` addresses: the orb stops, the completion is shown.
struct CompletionReport {
  RunId run = 0;
  std::size_t total = 0;
};
// Outgoing mail connections look blocked.
struct SmtpBlockedReport {
  RunId run = 0;
};
// The public resolvers do not answer.
struct ResolversBlockedReport {
  RunId run = 0;
};
// Exchangers refuse this computer or the sender address.
struct RefusalReport {
  RunId run = 0;
  PolicyRefusal refused = PolicyRefusal::none;
};
using ChangeReport = std::variant<StatusReport, CompletionReport, SmtpBlockedReport,
                                  ResolversBlockedReport, RefusalReport>;

// The run's reports gathered between two deliveries to the GUI thread. Counters and
// progress keep only their latest value, rows every row in its order; each names the run
// it belongs to, to be checked again when it is shown.
struct ReportBatch {
  // The counters of `counts_run` have changed (they are read when shown).
  bool counts = false;
  RunId counts_run = 0;
  // The rows of `rows_run`, oldest first.
  RunId rows_run = 0;
  std::deque<RowReport> rows;
  // The latest progress fraction of `progress_run`.
  bool progress = false;
  RunId progress_run = 0;
  double fraction = 0;
  // Every other change in the order it came; shown after the values above, so that a
  // change reported after a verdict (the completion) never overtakes its row.
  std::vector<ChangeReport> changes;

  bool empty() const { return !counts && rows.empty() && !progress && changes.empty(); }
};

// The reports of the run's threads on their way to the GUI thread: any thread adds, the
// GUI thread takes them all at once. Results that are no longer current when they arrive
// (the run's answer to is_current) are dropped, and so are the pending ones of an earlier
// run when those of a current one arrive; changes are all kept, to be checked when shown.
//
// Each add returns true when the queue was not armed before, that is when no delivery is
// on its way: the caller then arms exactly one, and the queue stays armed until take().
// Thread-safe; throws only std::bad_alloc.
class ReportQueue {
 public:
  // Tells whether a report of a run and kind is still current (VerificationRun::is_current);
  // called from the adding threads, and must be thread-safe.
  using CurrentFunction = std::function<bool(RunId, ReportKind)>;

  explicit ReportQueue(CurrentFunction is_current);

  bool add_counts(RunId run);
  bool add_row(RunId run, RowReport row);
  bool add_progress(RunId run, double fraction);
  bool add_change(const ChangeReport& change);

  // Returns everything gathered since the last take and disarms the queue.
  ReportBatch take();

  // Returns whether something was added since the last take.
  bool armed() const;

 private:
  // Marks the queue armed; returns whether it was not before.
  bool arm();

  const CurrentFunction is_current_;
  mutable std::mutex mutex_;
  ReportBatch pending_;
  bool armed_ = false;
};

}  // namespace morvanta
