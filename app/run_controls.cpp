// The run buttons (Start, Pause/Resume, Stop, Reset), the run's reports shown (the
// completion among them) and the button table applied to the screen.
#include <deque>
#include <system_error>
#include <utility>

#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include "app/keyboard.h"
#include "app/morvanta_app.h"
#include "app/results_model.h"
#include "app/status_texts.h"

namespace morvanta {

void MorvantaApp::start_verification() {
  if (verification_run_->total() == 0) return;
  // The slider is disabled below, so the count stays fixed for the whole run.
  const int max_workers =
      screen_.thread_slider != nullptr ? screen_.thread_slider->value() : kDefaultWorkers;
  bool started = false;
  try {
    // Sets the flags, opens the gate, empties the result lists, then starts the driver
    // and the network monitor. Their reports are posted, so they reach the widgets only
    // after this handler has set them up.
    started = verification_run_->start(max_workers);
  } catch (const std::system_error& e) {
    services_->show_error(
        this, QStringLiteral("Error"),
        QStringLiteral("Could not start the verification: ") + QString::fromStdString(e.what()));
    return;
  }
  if (!started) return;

  apply_buttons(ScreenEvent::run_started);
  set_pause_button(false);
  hide_run_warnings();
  start_animation();
  show_counts();
  // The progress bar keeps its value until the first check of this run is counted.
  clear_table();
}

void MorvantaApp::toggle_pause() {
  const bool was_paused = verification_run_->is_paused();
  const bool paused = verification_run_->toggle_pause();
  // Unchanged means no run was active: the button is left as it is.
  if (paused == was_paused) return;
  set_pause_button(paused);
  if (paused) {
    show_status({RunStatus::Kind::paused});
    stop_animation();
  } else {
    show_status({RunStatus::Kind::resuming});
    start_animation();
  }
}

void MorvantaApp::stop_verification() {
  // Checks under way run to their end; their verdicts still add rows and counts.
  if (!verification_run_->stop()) return;
  stop_animation();
  show_status({RunStatus::Kind::stopped});
  end_run_warnings();
  // Export is set here once: a valid verdict arriving late does not enable it.
  apply_buttons(ScreenEvent::run_stopped);
}

void MorvantaApp::reset_verification() {
  verification_run_->reset();
  stop_animation();
  show_counts();
  set_progress(0);
  clear_table();
  hide_run_warnings();
  show_status({RunStatus::Kind::ready});
  apply_buttons(ScreenEvent::run_reset);
}

void MorvantaApp::show_rows(std::deque<RowReport> rows) {
  std::deque<ResultRow> table_rows;
  for (const RowReport& row : rows) {
    table_rows.push_back({QString::fromStdString(row.email),
                          QString::fromStdString(row.verdict.message), row_kind(row.verdict)});
  }
  results_model_->add_rows(std::move(table_rows));
}

void MorvantaApp::show_progress(double fraction) { set_progress(fraction); }

void MorvantaApp::show_smtp_blocked() { show_smtp_warning(true); }

void MorvantaApp::show_resolvers_blocked() { show_dns_warning(true); }

void MorvantaApp::show_refusal(PolicyRefusal refused) { show_refusal_warning(refused); }

void MorvantaApp::show_completion(std::size_t total) {
  stop_animation();
  show_status({RunStatus::Kind::complete});
  end_run_warnings();
  // The Pause button keeps its text, "Resume" after a run that completed while paused.
  apply_buttons(ScreenEvent::run_completed);
  services_->show_info(this, complete_title(), finished_verifying_text(total));
}

namespace {

// Returns whether `widget` exists and is enabled.
bool enabled(const QWidget* widget) { return widget != nullptr && widget->isEnabled(); }

// Enables or disables `widget`, if it exists.
void set_enabled(QWidget* widget, bool on) {
  if (widget != nullptr) widget->setEnabled(on);
}

}  // namespace

ButtonStates MorvantaApp::button_states() const {
  return {enabled(screen_.start_btn), enabled(screen_.import_btn), enabled(screen_.pause_btn),
          enabled(screen_.stop_btn),  enabled(screen_.reset_btn),  enabled(screen_.thread_slider),
          enabled(screen_.export_btn)};
}

void MorvantaApp::apply_buttons(ScreenEvent event) {
  const ButtonFacts facts{verification_run_->total() > 0, verification_run_->counts().verified > 0,
                          before_import_};
  const ButtonStates next = next_buttons(event, button_states(), facts);
  // A control that disables itself under the keyboard's focus hands it on to the next
  // control that is enabled once the whole row is applied (Qt alone would pick the next
  // one enabled at the moment, before the row's later cells are set).
  QWidget* focused = focusWidget();
  set_enabled(screen_.start_btn, next.start);
  set_enabled(screen_.import_btn, next.import);
  set_enabled(screen_.pause_btn, next.pause);
  set_enabled(screen_.stop_btn, next.stop);
  set_enabled(screen_.reset_btn, next.reset);
  set_enabled(screen_.thread_slider, next.slider);
  set_enabled(screen_.thread_val_lbl, next.slider);
  set_enabled(screen_.export_btn, next.export_);
  if (focused != nullptr && !focused->isEnabled()) {
    if (QWidget* to = next_enabled_control(focused)) to->setFocus(Qt::TabFocusReason);
  }
}

}  // namespace morvanta
