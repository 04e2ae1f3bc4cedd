#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "app/results_model.h"
#include "run/run_id.h"

// How often, at most, the run's results reach the screen during a burst: four times a
// second, faster than anyone reads a table that moves, and each repaint of the table, the
// counters and the bar costs the GUI thread (and the X server) alike. Counters, rows and
// progress that come in between are shown together; a result after a quiet spell is shown
// at once.
inline constexpr std::chrono::milliseconds kReportInterval{250};

// The run's reports gathered between two deliveries to the GUI thread. Counters and
// progress keep only their latest value, rows every row in its order; each names the run
// it belongs to, to be checked again when it is shown.
struct ReportBatch {
  // The counters of `counts_run` have changed (they are read when shown).
  bool counts = false;
  RunId counts_run = 0;
  // The rows of `rows_run`, oldest first.
  RunId rows_run = 0;
  std::deque<ResultRow> rows;
  // The latest progress fraction of `progress_run`.
  bool progress = false;
  RunId progress_run = 0;
  double fraction = 0;
  // Every other change in the order it came; shown after the values above, so that a
  // change reported after a verdict (the completion) never overtakes its row.
  std::vector<std::function<void()>> changes;

  bool empty() const { return !counts && rows.empty() && !progress && changes.empty(); }
};

// The reports of the run's threads on their way to the GUI thread: any thread adds, the
// GUI thread takes them all at once. Results of an older run than one already pending
// are dropped on arrival (a newer generation never shows them); those of a newer run
// replace the pending ones.
//
// Each add returns true when the queue was not armed before, that is when no delivery is
// on its way: the caller then arms exactly one, and the queue stays armed until take().
// Thread-safe; throws only std::bad_alloc.
class ReportQueue {
 public:
  bool add_counts(RunId run);
  bool add_row(RunId run, ResultRow row);
  bool add_progress(RunId run, double fraction);
  bool add_change(std::function<void()> change);

  // Returns everything gathered since the last take and disarms the queue.
  ReportBatch take();

  // Returns whether something was added since the last take.
  bool armed() const;

 private:
  // Marks the queue armed; returns whether it was not before.
  bool arm();

  mutable std::mutex mutex_;
  ReportBatch pending_;
  bool armed_ = false;
};
