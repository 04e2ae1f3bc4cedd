// The run's reports, from its threads to the GUI thread: gathered in one queue that is
// delivered at most once a frame with the window as context, each report checked again
// against the run before it is shown.
#include <utility>

#include <QMetaObject>
#include <QTimer>

#include "app/morvanta_app.h"
#include "app/status_texts.h"

void MorvantaApp::post(std::function<void()> change) {
  reports_.add_change(std::move(change));
  // A change of the run's state (its status, its end) is shown at once, with the results
  // gathered before it; only the results wait for their interval.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (!destroyed_) deliver_reports();
      },
      Qt::QueuedConnection);
}

void MorvantaApp::arm_delivery(bool needed) {
  if (!needed) return;
  // The window is the context: a delivery still queued when the window object goes is
  // dropped with it. One closed by the user but not yet deleted drops it here.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (!destroyed_) deliver_when_due();
      },
      Qt::QueuedConnection);
}

void MorvantaApp::deliver_when_due() {
  const auto since = std::chrono::steady_clock::now() - last_delivery_;
  if (since >= kReportInterval) {
    deliver_reports();
    return;
  }
  // The queue stays armed meanwhile, so this is the one delivery on its way.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(kReportInterval - since);
  QTimer::singleShot(wait, this, [this] {
    if (!destroyed_) deliver_reports();
  });
}

void MorvantaApp::deliver_reports() {
  if (!reports_.armed()) return;  // delivered already, with a change that came since
  ReportBatch batch = reports_.take();
  last_delivery_ = std::chrono::steady_clock::now();
  if (batch.counts && verification_run->shows_results(batch.counts_run)) show_counts();
  if (!batch.rows.empty() && verification_run->shows_results(batch.rows_run)) {
    results_model_->add_rows(std::move(batch.rows));
  }
  // Counted while the run was active: shown even when a Stop came in since, as long as
  // no Reset, import or new Start has replaced the run's results.
  if (batch.progress && verification_run->shows_counted_progress(batch.progress_run)) {
    set_progress(batch.fraction);
  }
  // A change may end the window (a box answered by closing it); the rest then go.
  for (const auto& change : batch.changes) {
    if (destroyed_) return;
    change();
  }
}

void MorvantaApp::on_status(RunId run, RunStatus status) {
  post([this, run, status] {
    if (!verification_run->shows_status(run)) return;
    // A pause or a resume may have come in since the report: "Paused" stands only while
    // paused, and the monitor's "Verifying..." only while not.
    const bool paused = verification_run->is_paused();
    if (status.kind == RunStatus::Kind::paused && !paused) return;
    if (status.kind == RunStatus::Kind::verifying_again && paused) return;
    show_status(status);
  });
}

void MorvantaApp::on_counts(RunId run) { arm_delivery(reports_.add_counts(run)); }

void MorvantaApp::on_row(RunId run, const std::string& email, const Verdict& verdict) {
  arm_delivery(reports_.add_row(run, {QString::fromStdString(email),
                                      QString::fromStdString(verdict.message), row_kind(verdict)}));
}

void MorvantaApp::on_progress(RunId run, double fraction) {
  arm_delivery(reports_.add_progress(run, fraction));
}

void MorvantaApp::on_complete(RunId run, std::size_t total) {
  post([this, run, total] {
    if (!verification_run->shows_progress(run)) return;
    stop_animation();
    show_completion(total);
  });
}

void MorvantaApp::on_smtp_blocked(RunId run, std::size_t /*exchangers*/) {
  post([this, run] {
    if (verification_run->shows_results(run)) show_smtp_warning(true);
  });
}

void MorvantaApp::on_resolvers_blocked(RunId run, std::size_t /*domains*/) {
  post([this, run] {
    if (verification_run->shows_results(run)) show_dns_warning(true);
  });
}

void MorvantaApp::on_policy_refusals(RunId run, PolicyRefusal refused, std::size_t /*exchangers*/) {
  post([this, run, refused] {
    if (verification_run->shows_results(run)) show_refusal_warning(refused);
  });
}
