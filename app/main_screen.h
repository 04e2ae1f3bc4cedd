#pragma once

#include <QPointer>

class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;

namespace morvanta {

class OrbCanvas;
class ResultsView;

// The widgets of the main screen that the window changes after building it. The window
// owns them through Qt (they are its children); each pointer becomes null by itself when
// its widget is destroyed, and the window replaces the whole struct when it clears the
// screen. Each widget's object name is its field's name.
struct MainScreen {
  QPointer<QPushButton> logo_btn;
  QPointer<QLabel> logo_label;  // the fallback "MORVANTA" when the logo failed
  QPointer<QPushButton> import_btn;
  QPointer<QPushButton> export_btn;
  QPointer<QPushButton> contact_btn;
  QPointer<OrbCanvas> orb_canvas;
  QPointer<QLabel> total_lbl;
  QPointer<QLabel> valid_lbl;
  QPointer<QLabel> failed_lbl;
  QPointer<QPushButton> start_btn;
  QPointer<QPushButton> pause_btn;
  QPointer<QPushButton> stop_btn;
  QPointer<QPushButton> reset_btn;
  QPointer<QSlider> thread_slider;
  QPointer<QLabel> thread_val_lbl;
  QPointer<QProgressBar> progress;
  QPointer<QLabel> status_label;
  QPointer<QLabel> smtp_warning_lbl;  // hidden until the run finds the mail ports blocked
  QPointer<QPushButton> proxy_btn;    // "Use a proxy...", shown with smtp_warning_lbl
  QPointer<QLabel> proxy_lbl;         // "Mail through proxy host:port" while one is set
  // Hidden until the run finds exchangers that refuse this computer, or the sender.
  QPointer<QLabel> refusal_warning_lbl;
  QPointer<QLabel> sender_warning_lbl;
  QPointer<QLabel> dns_warning_lbl;  // hidden until the run finds the public resolvers blocked
  QPointer<ResultsView> results_scroll;
  QPointer<QPushButton> footer_theme_btn;
};

}  // namespace morvanta
