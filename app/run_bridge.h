#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>

#include <QObject>

#include "app/report_queue.h"
#include "run/run_observer.h"
#include "run/run_status.h"
#include "verifier/policy_refusal.h"

namespace morvanta {

class VerificationRun;

// What the window does with the run's reports. Called on the GUI thread only, by the
// RunBridge, each report checked against the run just before.
class RunReportSink {
 public:
  // The counters have changed: read them from the run.
  virtual void show_counts() = 0;
  // New verdicts for the results table, oldest first.
  virtual void show_rows(std::deque<RowReport> rows) = 0;
  // The progress fraction, 0 to 1.
  virtual void show_progress(double fraction) = 0;
  // A new status of the run.
  virtual void show_status(const RunStatus& status) = 0;
  // The run has completed with `total` addresses: the orb stops, the completion shows.
  virtual void show_completion(std::size_t total) = 0;
  // Outgoing mail connections look blocked.
  virtual void show_smtp_blocked() = 0;
  // The public resolvers do not answer from this network.
  virtual void show_resolvers_blocked() = 0;
  // Exchangers refuse `refused` (this computer or the sender address) by their policy.
  virtual void show_refusal(PolicyRefusal refused) = 0;

 protected:
  RunReportSink() = default;
  RunReportSink(const RunReportSink&) = default;
  RunReportSink& operator=(const RunReportSink&) = default;
  ~RunReportSink() = default;
};

// The one way from the run's threads to the window. The run reports to this object's
// RunObserver calls on its own threads; they only add to the report queue and ask the GUI
// thread, by this object's event queue, for a delivery. On the GUI thread the delivery
// checks each report again with the run's is_current and hands the sink what still
// holds: results at most once per kReportInterval during a burst, a change of the run's
// state (a status, its end, a warning) at once with the results gathered before it.
//
// Lives on the GUI thread; its deliveries die with it. Nothing but the RunObserver calls
// may be made from another thread.
class RunBridge : public QObject, public RunObserver {
  Q_OBJECT

 public:
  // Hands the reports to `sink`, which must outlive this object.
  explicit RunBridge(RunReportSink& sink);

  // Checks the reports against `run` from now on; call before its first Start. `run` must
  // outlive its reports: destroy it (or wait for its drivers) before this object.
  void watch(const VerificationRun& run);
  // Returns whether reports are waiting for their way to the screen.
  bool pending() const { return reports_.armed(); }
  // The window is going: nothing is handed to the sink any more, not even the rest of a
  // delivery under way.
  void close() noexcept { closed_ = true; }

  // RunObserver, on the run's threads.
  void on_status(RunId run, RunStatus status) override;
  void on_counts(RunId run) override;
  void on_row(RunId run, const std::string& email, const Verdict& verdict) override;
  void on_progress(RunId run, double fraction) override;
  void on_complete(RunId run, std::size_t total) override;
  void on_smtp_blocked(RunId run, std::size_t exchangers) override;
  void on_resolvers_blocked(RunId run, std::size_t domains) override;
  void on_policy_refusals(RunId run, PolicyRefusal refused, std::size_t exchangers) override;

 private:
  // Whether a report of `run` and `kind` is still to be shown; thread-safe.
  bool is_current(RunId run, ReportKind kind) const;
  // Queues `change` after the results reported before it and asks for a delivery at once.
  void post(const ChangeReport& change);
  // Asks for one delivery when the queue's add said that none is on its way.
  void arm_delivery(bool needed);
  // On the GUI thread, asked for by name from the run's threads: delivers the queue now,
  // or once a frame has passed since the last delivery.
  Q_INVOKABLE void deliver_when_due();
  // On the GUI thread: hands the sink everything queued that is still current.
  Q_INVOKABLE void deliver();
  void show(const ChangeReport& change);

  RunReportSink& sink_;
  const VerificationRun* run_ = nullptr;  // set before the run's threads exist
  ReportQueue reports_;
  // On the GUI thread only.
  bool closed_ = false;
  std::chrono::steady_clock::time_point last_delivery_{};
};

}  // namespace morvanta
