#include "app/run_bridge.h"

#include <type_traits>
#include <utility>
#include <variant>

#include <QMetaObject>
#include <QTimer>

#include "run/verification_run.h"

namespace morvanta {

RunBridge::RunBridge(RunReportSink& sink)
    : sink_(sink), reports_([this](RunId run, ReportKind kind) { return is_current(run, kind); }) {}

void RunBridge::watch(const VerificationRun& run) { run_ = &run; }

bool RunBridge::is_current(RunId run, ReportKind kind) const {
  return run_ != nullptr && run_->is_current(run, kind);
}

// The run's threads reach the GUI thread only through the queue and a call by name: the
// event that Qt posts carries nothing of this program's, so the queue's mutex is the one
// hand-over between the threads (which ThreadSanitizer sees, Qt being uninstrumented).

void RunBridge::post(const ChangeReport& change) {
  reports_.add_change(change);
  // A change of the run's state (its status, its end) is shown at once, with the results
  // gathered before it; only the results wait for their interval.
  QMetaObject::invokeMethod(this, "deliver", Qt::QueuedConnection);
}

void RunBridge::arm_delivery(bool needed) {
  if (needed) QMetaObject::invokeMethod(this, "deliver_when_due", Qt::QueuedConnection);
}

void RunBridge::deliver_when_due() {
  if (closed_) return;
  const auto since = std::chrono::steady_clock::now() - last_delivery_;
  if (since >= kReportInterval) {
    deliver();
    return;
  }
  // The queue stays armed meanwhile, so this is the one delivery on its way.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(kReportInterval - since);
  QTimer::singleShot(wait, this, [this] { deliver(); });
}

void RunBridge::deliver() {
  if (closed_) return;
  if (!reports_.armed()) return;  // delivered already, with a change that came since
  ReportBatch batch = reports_.take();
  last_delivery_ = std::chrono::steady_clock::now();
  if (batch.counts && is_current(batch.counts_run, ReportKind::result)) sink_.show_counts();
  if (!batch.rows.empty() && is_current(batch.rows_run, ReportKind::result)) {
    sink_.show_rows(std::move(batch.rows));
  }
  // Counted while the run was active: shown even when a Stop came in since, as long as
  // no Reset, import or new Start has replaced the run's results.
  if (batch.progress && is_current(batch.progress_run, ReportKind::result)) {
    sink_.show_progress(batch.fraction);
  }
  // A change may end the window (a box answered by closing it); the rest then go.
  for (const ChangeReport& change : batch.changes) {
    if (closed_) return;
    show(change);
  }
}

void RunBridge::show(const ChangeReport& change) {
  std::visit(
      [this](const auto& report) {
        using Report = std::decay_t<decltype(report)>;
        if constexpr (std::is_same_v<Report, StatusReport>) {
          // A pause or a resume may have come in since the report: "Paused" stands only
          // while paused, and the monitor's "Verifying..." only while not.
          if (is_current(report.run, report_kind(report.status))) sink_.show_status(report.status);
        } else if constexpr (std::is_same_v<Report, CompletionReport>) {
          if (is_current(report.run, ReportKind::completion)) sink_.show_completion(report.total);
        } else if constexpr (std::is_same_v<Report, SmtpBlockedReport>) {
          if (is_current(report.run, ReportKind::result)) sink_.show_smtp_blocked();
        } else if constexpr (std::is_same_v<Report, ResolversBlockedReport>) {
          if (is_current(report.run, ReportKind::result)) sink_.show_resolvers_blocked();
        } else {
          static_assert(std::is_same_v<Report, RefusalReport>);
          if (is_current(report.run, ReportKind::result)) sink_.show_refusal(report.refused);
        }
      },
      change);
}

void RunBridge::on_status(RunId run, RunStatus status) { post(StatusReport{run, status}); }

void RunBridge::on_counts(RunId run) { arm_delivery(reports_.add_counts(run)); }

void RunBridge::on_row(RunId run, const std::string& email, const Verdict& verdict) {
  arm_delivery(reports_.add_row(run, {email, verdict}));
}

void RunBridge::on_progress(RunId run, double fraction) {
  arm_delivery(reports_.add_progress(run, fraction));
}

void RunBridge::on_complete(RunId run, std::size_t total) { post(CompletionReport{run, total}); }

void RunBridge::on_smtp_blocked(RunId run, std::size_t /*exchangers*/) {
  post(SmtpBlockedReport{run});
}

void RunBridge::on_resolvers_blocked(RunId run, std::size_t /*domains*/) {
  post(ResolversBlockedReport{run});
}

void RunBridge::on_policy_refusals(RunId run, PolicyRefusal refused, std::size_t /*exchangers*/) {
  post(RefusalReport{run, refused});
}

}  // namespace morvanta
