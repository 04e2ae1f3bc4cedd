#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "run/run_observer.h"

namespace morvanta {

// One report of the engine, as the RecordingObserver saw it.
struct RunEvent {
  enum class Kind { kStatus, kCounts, kRow, kProgress, kComplete, kDriverReturned };
  Kind kind = Kind::kStatus;
  RunId run = 0;
  RunStatus status;       // status
  std::string text;       // the row's address
  Verdict verdict;        // row
  double fraction = 0;    // progress
  std::size_t total = 0;  // completion
};

// Records every report in the order the calls came, and lets the test wait for a state.
class RecordingObserver : public RunObserver {
 public:
  static constexpr std::chrono::seconds kFailureDeadline{20};

  void on_status(RunId run, RunStatus status) override;
  void on_counts(RunId run) override;
  void on_row(RunId run, const std::string& email, const Verdict& verdict) override;
  void on_progress(RunId run, double fraction) override;
  void on_complete(RunId run, std::size_t total) override;
  void on_driver_returned(RunId run) override;

  // Blocks until `done` holds for the events so far; returns false at the failure deadline.
  bool wait_until(const std::function<bool(const std::vector<RunEvent>&)>& done);
  // Blocks until `n` events of `kind` have come (of `run`, unless it is 0).
  bool wait_for(RunEvent::Kind kind, std::size_t n, RunId run = 0);
  // Blocks until `status` has come `n` times.
  bool wait_for_status(RunStatus status, std::size_t n = 1);

  // Returns a copy of every event so far.
  std::vector<RunEvent> events() const;
  // Returns the events of `kind` (of `run`, unless it is 0).
  std::vector<RunEvent> of(RunEvent::Kind kind, RunId run = 0) const;
  // Returns the run of the first status event, the one the driver sends at its start.
  RunId first_run() const;

 private:
  void add(RunEvent event);
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RunEvent> events_;
};

// Returns the events of `kind` (of `run`, unless it is 0) among `events`.
std::vector<RunEvent> select(const std::vector<RunEvent>& events, RunEvent::Kind kind,
                             RunId run = 0);

}  // namespace morvanta
