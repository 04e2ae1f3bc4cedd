#include "app/report_queue.h"

#include <utility>

bool ReportQueue::arm() {
  const bool was_armed = armed_;
  armed_ = true;
  return !was_armed;
}

bool ReportQueue::add_counts(RunId run) {
  std::lock_guard lock(mutex_);
  if (pending_.counts && run < pending_.counts_run) return false;
  pending_.counts = true;
  pending_.counts_run = run;
  return arm();
}

bool ReportQueue::add_row(RunId run, ResultRow row) {
  std::lock_guard lock(mutex_);
  if (!pending_.rows.empty()) {
    if (run < pending_.rows_run) return false;
    if (run > pending_.rows_run) pending_.rows.clear();
  }
  pending_.rows_run = run;
  pending_.rows.push_back(std::move(row));
  return arm();
}

bool ReportQueue::add_progress(RunId run, double fraction) {
  std::lock_guard lock(mutex_);
  // One run reports its fractions in the order of its counts, so the last one is the
  // largest.
  if (pending_.progress && run < pending_.progress_run) return false;
  pending_.progress = true;
  pending_.progress_run = run;
  pending_.fraction = fraction;
  return arm();
}

bool ReportQueue::add_change(std::function<void()> change) {
  std::lock_guard lock(mutex_);
  pending_.changes.push_back(std::move(change));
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
