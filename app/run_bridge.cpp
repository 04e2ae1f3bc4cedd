// The run's reports, from its threads to the GUI thread: each is posted with the window
// as context and checked again against the run before it is shown.
#include <utility>

#include <QMetaObject>

#include "app/morvanta_app.h"
#include "app/status_texts.h"

void MorvantaApp::post(std::function<void()> change) {
  // The window is the context: a change still queued when the window object goes is
  // dropped with it. One closed by the user but not yet deleted drops it here.
  QMetaObject::invokeMethod(
      this,
      [this, change = std::move(change)] {
        if (!destroyed_) change();
      },
      Qt::QueuedConnection);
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

void MorvantaApp::on_counts(RunId run) {
  post([this, run] {
    if (verification_run->shows_results(run)) show_counts();
  });
}

void MorvantaApp::on_row(RunId run, const std::string& email, const Verdict& verdict) {
  post([this, run, email = QString::fromStdString(email), kind = row_kind(verdict),
        details = QString::fromStdString(verdict.message)] {
    if (verification_run->shows_results(run)) add_table_row(email, kind, details);
  });
}

void MorvantaApp::on_progress(RunId run, double fraction) {
  post([this, run, fraction] {
    // Counted while the run was active: shown even when a Stop came in since, as long as
    // no Reset, import or new Start has replaced the run's results.
    if (verification_run->shows_counted_progress(run)) set_progress(fraction);
  });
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
