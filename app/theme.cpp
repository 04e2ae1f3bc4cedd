#include "app/theme.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

namespace {

// Tk's grey scale: "grayN" is N percent of white.
QColor tk_gray(int percent) {
  const int v = (percent * 255 + 50) / 100;
  return QColor(v, v, v);
}

Appearance g_appearance = Appearance::Dark;

// Palette for everything the style sheet does not reach: message boxes and file dialogs.
QPalette application_palette(const Theme& theme, Appearance appearance) {
  const QColor window = theme.window.pick(appearance);
  const QColor text = theme.text.pick(appearance);
  const QColor base = theme.frame.pick(appearance);
  const QColor button = theme.nested_frame.pick(appearance);
  const QColor muted = theme.button_text_disabled.pick(appearance);
  QPalette p;
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, button);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, button);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::ToolTipBase, base);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, muted);
  p.setColor(QPalette::Highlight, theme.button.pick(appearance));
  p.setColor(QPalette::HighlightedText, theme.button_text.pick(appearance));
  p.setColor(QPalette::Link, theme.button.pick(appearance));
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, muted);
  }
  return p;
}

QString hex(const QColor& colour) { return colour.name(QColor::HexRgb); }

}  // namespace

const Theme& blue_theme() {
  static const Theme theme{
      .window = {tk_gray(92), tk_gray(14)},
      .frame = {tk_gray(86), tk_gray(17)},
      .nested_frame = {tk_gray(81), tk_gray(20)},
      .text = {tk_gray(10), QColor("#DCE4EE")},
      .button = {QColor("#3B8ED0"), QColor("#1F6AA5")},
      .button_hover = {QColor("#36719F"), QColor("#144870")},
      .button_text = {QColor("#DCE4EE"), QColor("#DCE4EE")},
      .button_text_disabled = {tk_gray(74), tk_gray(60)},
      .logo_hover = {tk_gray(75), tk_gray(25)},
      .table_row = {tk_gray(85), tk_gray(20)},
      .progress_track = {tk_gray(60), tk_gray(30)},
      .progress_fill = {QColor("#3B8ED0"), QColor("#1F6AA5")},
      .slider_track = {QColor("#939BA2"), QColor("#4A4D50")},
      .slider_fill = {tk_gray(40), QColor("#AAB0B5")},
      .slider_handle = {QColor("#3B8ED0"), QColor("#1F6AA5")},
      .slider_handle_hover = {QColor("#36719F"), QColor("#144870")},
      .scrollbar = {tk_gray(55), tk_gray(41)},
      .scrollbar_hover = {tk_gray(40), tk_gray(53)},
      .orb_canvas = {QColor("#DBDBDB"), QColor("#2B2B2B")},
      .focus = {QColor("#1F6AA5"), QColor("#8CC4FF")},
      .warning_text = {QColor("#5C3A00"), QColor("#FFD98A")},
      .warning_background = {QColor("#FBE3A8"), QColor("#4A3A12")},
  };
  return theme;
}

void set_default_color_theme(std::string_view name) {
  if (name != "blue") throw std::invalid_argument("unknown colour theme: " + std::string(name));
}

const Theme& current_theme() { return blue_theme(); }

Appearance appearance_mode() { return g_appearance; }

void set_appearance_mode(Appearance appearance) {
  g_appearance = appearance;
  if (qApp == nullptr) return;
  const Theme& theme = current_theme();
  QApplication::setPalette(application_palette(theme, appearance));
  qApp->setStyleSheet(application_style_sheet(theme, appearance));
}

QString application_style_sheet(const Theme& t, Appearance a) {
  // Every rule is scoped to the main window, so message boxes and dialogs keep the
  // platform's look (in the palette's colours).
  QString sheet =
      QStringLiteral(R"(
MorvantaApp { background-color: %1; }
MorvantaApp QLabel { color: %2; background: transparent; }
MorvantaApp QFrame#sidebar { background-color: %3; border: none; border-radius: 0px; }
MorvantaApp QFrame#content { background-color: %3; border: none; border-radius: %4px; }
MorvantaApp QFrame#stats_row { background-color: %5; border: none; border-radius: %4px; }
MorvantaApp QPushButton {
  background-color: %6; color: %7; border: none; border-radius: %8px; padding: 0px 6px;
}
MorvantaApp QPushButton:hover:enabled { background-color: %9; }
MorvantaApp QPushButton:disabled { color: %10; }
MorvantaApp QPushButton#logo_btn {
  background-color: transparent; border-radius: %4px; padding: 0px;
}
MorvantaApp QPushButton#logo_btn:hover { background-color: %11; }
)")
          .arg(hex(t.window.pick(a)), hex(t.text.pick(a)), hex(t.frame.pick(a)))
          .arg(kFrameCornerRadius)
          .arg(hex(t.nested_frame.pick(a)), hex(t.button.pick(a)), hex(t.button_text.pick(a)))
          .arg(kButtonCornerRadius)
          .arg(hex(t.button_hover.pick(a)), hex(t.button_text_disabled.pick(a)),
               hex(t.logo_hover.pick(a)));
  sheet += QStringLiteral(R"(
MorvantaApp QProgressBar { background-color: %1; border: none; border-radius: 4px; }
MorvantaApp QProgressBar::chunk { background-color: %2; border-radius: 4px; }
MorvantaApp QSlider { background: transparent; }
MorvantaApp QSlider::groove:horizontal { height: 6px; border-radius: 3px; background: %3; }
MorvantaApp QSlider::sub-page:horizontal { height: 6px; border-radius: 3px; background: %4; }
MorvantaApp QSlider::add-page:horizontal { height: 6px; border-radius: 3px; background: %3; }
MorvantaApp QSlider::handle:horizontal {
  background: %5; width: 16px; height: 16px; margin: -5px 0px; border-radius: 8px;
}
MorvantaApp QSlider::handle:horizontal:hover { background: %6; }
MorvantaApp QListView#results_scroll { background: transparent; border: none; }
MorvantaApp QLabel#smtp_warning_lbl {
  color: %9; background-color: %10; border-radius: 6px; padding: 6px 10px;
}
MorvantaApp QScrollBar:vertical { background: transparent; width: 16px; margin: 0px; }
MorvantaApp QScrollBar::handle:vertical {
  background: %7; border-radius: 4px; min-height: 24px; margin: 2px 4px;
}
MorvantaApp QScrollBar::handle:vertical:hover { background: %8; }
MorvantaApp QScrollBar::add-line:vertical, MorvantaApp QScrollBar::sub-line:vertical {
  height: 0px; border: none; background: none;
}
MorvantaApp QScrollBar::add-page:vertical, MorvantaApp QScrollBar::sub-page:vertical {
  background: none;
}
)")
               .arg(hex(t.progress_track.pick(a)), hex(t.progress_fill.pick(a)),
                    hex(t.slider_track.pick(a)), hex(t.slider_fill.pick(a)),
                    hex(t.slider_handle.pick(a)), hex(t.slider_handle_hover.pick(a)),
                    hex(t.scrollbar.pick(a)), hex(t.scrollbar_hover.pick(a)),
                    hex(t.warning_text.pick(a)), hex(t.warning_background.pick(a)));
  return sheet;
}

void set_button_colours(QPushButton* button, const QColor& colour, const QColor& hover) {
  // A radius above half the height would not draw as a rounded end, so short buttons
  // (the 28-pixel Day/Night button) get the largest radius that fits.
  const int height = button->maximumHeight() == button->minimumHeight() ? button->minimumHeight()
                                                                        : 2 * kButtonCornerRadius;
  const int radius = std::min(kButtonCornerRadius, height / 2);
  button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; border-radius: %3px; }"
                                       "QPushButton:hover:enabled { background-color: %2; }")
                            .arg(hex(colour), hex(hover))
                            .arg(radius));
}

void set_label_colour(QLabel* label, const QString& colour) {
  label->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(colour));
}
