#include "app/report_queue.h"

#include <utility>

namespace morvanta {

ReportQueue::ReportQueue(CurrentFunction is_current) : is_current_(std::move(is_current)) {}

bool ReportQueue::arm() {
  const bool was_armed = armed_;
  armed_ = true;
  return !was_armed;
}

// The results are checked under the lock: a run that is current there is the newest one
// to arrive so far, since generations only move on, so what is pending of another run is
// stale.

bool ReportQueue::add_counts(RunId run) {
  std::lock_guard lock(mutex_);
  if (!is_current_(run, ReportKind::result)) return false;
  pending_.counts = true;
  pending_.counts_run = run;
  return arm();
}

bool ReportQueue::add_row(RunId run, RowReport row) {
  std::lock_guard lock(mutex_);
  if (!is_current_(run, ReportKind::result)) return false;
  if (pending_.rows_run != run) pending_.rows.clear();
  pending_.rows_run = run;
  pending_.rows.push_back(std::move(row));
  return arm();
}

bool ReportQueue::add_progress(RunId run, double fraction) {
  std::lock_guard lock(mutex_);
  // One run reports its fractions in the order of its counts, so the last one is the
  // largest.
  if (!is_current_(run, ReportKind::result)) return false;
  pending_.progress = true;
  pending_.progress_run = run;
  pending_.fraction = fraction;
  return arm();
}

bool ReportQueue::add_change(const ChangeReport& change) {
  std::lock_guard lock(mutex_);
  pending_.changes.push_back(change);
  return arm();
}

bool ReportQueue::armed() const {
  std::lock_guard lock(mutex_);
  return armed_;
}

ReportBatch ReportQueue::take() {
  std::lock_guard lock(mutex_);
  armed_ = false;
  return std::exchange(pending_, ReportBatch{});
}

}  // namespace morvanta
