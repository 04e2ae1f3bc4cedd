/*
 * Turns each observer callback into a RunEvent and appends it to one list under a mutex, then
 * wakes the waiting threads, which test their condition against the whole list again. Waits
 * therefore also count events that came before they began. Queries copy the list under the lock
 * and filter the copy with select().
 */
#include "recording_observer.h"

#include <algorithm>

namespace morvanta {

using Kind = RunEvent::Kind;

namespace {

// Fields that the kind does not use keep their defaults, so a kCounts event has an empty text and
// a total of 0.
RunEvent event_of(Kind kind, RunId run) {
  RunEvent event;
  event.kind = kind;
  event.run = run;
  return event;
}

}  // namespace

void RecordingObserver::add(RunEvent event) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  changed_.notify_all();
}

void RecordingObserver::on_status(RunId run, RunStatus status) {
  RunEvent event = event_of(Kind::kStatus, run);
  event.status = status;
  add(std::move(event));
}

void RecordingObserver::on_counts(RunId run) { add(event_of(Kind::kCounts, run)); }

void RecordingObserver::on_row(RunId run, const std::string& email, const Verdict& verdict) {
  RunEvent event = event_of(Kind::kRow, run);
  event.text = email;
  event.verdict = verdict;
  add(std::move(event));
}

void RecordingObserver::on_progress(RunId run, double fraction) {
  RunEvent event = event_of(Kind::kProgress, run);
  event.fraction = fraction;
  add(std::move(event));
}

void RecordingObserver::on_complete(RunId run, std::size_t total) {
  RunEvent event = event_of(Kind::kComplete, run);
  event.total = total;
  add(std::move(event));
}

void RecordingObserver::on_driver_returned(RunId run) { add(event_of(Kind::kDriverReturned, run)); }

bool RecordingObserver::wait_until(const std::function<bool(const std::vector<RunEvent>&)>& done) {
  std::unique_lock lock(mutex_);
  // `done` runs with mutex_ held, so it must look only at the list it is given: calling events()
  // or of() from it would lock the same non-recursive mutex twice.
  return changed_.wait_for(lock, kFailureDeadline, [&] { return done(events_); });
}

bool RecordingObserver::wait_for(Kind kind, std::size_t n, RunId run) {
  return wait_until([&](const auto& events) { return select(events, kind, run).size() >= n; });
}

bool RecordingObserver::wait_for_status(RunStatus status, std::size_t n) {
  return wait_until([&](const auto& events) {
    const auto statuses = select(events, Kind::kStatus);
    // Counts occurrences anywhere in the list, not consecutive ones: with n = 2, a status that
    // came, changed and came again is enough.
    return static_cast<std::size_t>(
               std::count_if(statuses.begin(), statuses.end(),
                             [&](const RunEvent& e) { return e.status == status; })) >= n;
  });
}

std::vector<RunEvent> RecordingObserver::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RunEvent> RecordingObserver::of(Kind kind, RunId run) const {
  return select(events(), kind, run);
}

RunId RecordingObserver::first_run() const {
  const auto statuses = of(Kind::kStatus);
  // Gives 0 when no status has come yet, and select() takes 0 as every run, so wait for a status
  // before filtering by this result.
  return statuses.empty() ? 0 : statuses.front().run;
}

std::vector<RunEvent> select(const std::vector<RunEvent>& events, Kind kind, RunId run) {
  std::vector<RunEvent> out;
  for (const auto& event : events) {
    if (event.kind == kind && (run == 0 || event.run == run)) out.push_back(event);
  }
  return out;
}

}  // namespace morvanta
