#include "app/theme.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

namespace morvanta {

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

// The named text colours and the shades drawn in each appearance. Each design colour stays
// where it stands out from every frame of that appearance (frame, nested frame, table row)
// by 3:1; the others are shades of the same hue and saturation that reach 4.5:1 against
// all three: see contrast_ratio and the theme test that checks them.
struct NamedText {
  const char* name;
  ColourPair shades;
};
const NamedText kNamedTexts[] = {
    {"gray", {QColor("#585858"), QColor("#808080")}},
    {"green", {QColor("#008000"), QColor("#00B400")}},
    {"red", {QColor("#B60000"), QColor("#FF0000")}},
    {"orange", {QColor("#7A4F00"), QColor("#FFA500")}},
    {"blue", {QColor("#0000FF"), QColor("#8F8FFF")}},
};

// Returns `colour` faded into `behind`, keeping `keep` (0-255) of it.
QColor faded(const QColor& colour, const QColor& behind, int keep) {
  const auto mix = [keep](int a, int b) { return (a * keep + b * (255 - keep) + 127) / 255; };
  return QColor(mix(colour.red(), behind.red()), mix(colour.green(), behind.green()),
                mix(colour.blue(), behind.blue()));
}

// How much of its own colour a disabled button keeps (0-255), the rest being the frame
// behind it.
constexpr int kDisabledFillKeep = 85;
// How much of the text colour a disabled button's label keeps (0-255) over its muted fill.
constexpr int kDisabledTextKeep = 110;

const char* const kFillProperty = "fill";
const char* const kHoverProperty = "hover_fill";
const char* const kToneProperty = "tone";

// Writes the style sheet of a button of its own colours for the appearance of the moment.
void apply_button_colours(QPushButton* button) {
  const QColor colour = button->property(kFillProperty).value<QColor>();
  const QColor hover = button->property(kHoverProperty).value<QColor>();
  const Appearance a = appearance_mode();
  const Theme& t = current_theme();
  const QColor muted_fill = faded(colour, t.frame.pick(a), kDisabledFillKeep);
  const QColor muted_text = faded(t.text.pick(a), muted_fill, kDisabledTextKeep);
  // A radius above half the height would not draw as a rounded end, so short buttons
  // (the 28-pixel Day/Night button) get the largest radius that fits.
  const int height = button->maximumHeight() == button->minimumHeight() ? button->minimumHeight()
                                                                        : 2 * kButtonCornerRadius;
  const int radius = std::min(kButtonCornerRadius, height / 2);
  button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; border-radius: %3px; }"
                                       "QPushButton:hover:enabled { background-color: %2; }"
                                       "QPushButton:disabled { background-color: %4; color: %5; }")
                            .arg(hex(colour), hex(hover))
                            .arg(radius)
                            .arg(hex(muted_fill), hex(muted_text)));
}

void apply_label_colour(QLabel* label) {
  label->setStyleSheet(
      QStringLiteral("QLabel { color: %1; }")
          .arg(hex(text_colour(label->property(kToneProperty).toString(), appearance_mode()))));
}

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
      .focus = {tk_gray(10), QColor("#DCE4EE")},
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
  // A new style sheet brings back the platform's own faces for some kinds of widget (on
  // Windows: message boxes, item views, menus, tool tips). The program's face stands for
  // them all: setting the application font drops them for the widgets made later, and the
  // font change event makes each widget that exists take it again.
  QApplication::setFont(QApplication::font());
  QEvent font_change(QEvent::ApplicationFontChange);
  // Colours of their own that depend on the appearance: muted fills, text shades.
  for (QWidget* widget : QApplication::allWidgets()) {
    QCoreApplication::sendEvent(widget, &font_change);
    if (auto* button = qobject_cast<QPushButton*>(widget);
        button != nullptr && button->property(kFillProperty).isValid()) {
      apply_button_colours(button);
    } else if (auto* label = qobject_cast<QLabel*>(widget);
               label != nullptr && label->property(kToneProperty).isValid()) {
      apply_label_colour(label);
    }
  }
}

QColor text_colour(const QString& name, Appearance appearance) {
  for (const NamedText& named : kNamedTexts) {
    if (name == QLatin1String(named.name)) return named.shades.pick(appearance);
  }
  return QColor(name);
}

double contrast_ratio(const QColor& a, const QColor& b) {
  // Relative luminance of sRGB (WCAG 2.x).
  const auto luminance = [](const QColor& c) {
    const auto channel = [](double v) {
      return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QString application_style_sheet(const Theme& t, Appearance a) {
  // Every rule is scoped to the main window, so message boxes and dialogs keep the
  // platform's look (in the palette's colours). A selector names the window's class
  // as Qt names a class in a namespace: morvanta--MorvantaApp.
  const QColor disabled_fill = faded(t.button.pick(a), t.frame.pick(a), kDisabledFillKeep);
  const QColor disabled_text = faded(t.text.pick(a), disabled_fill, kDisabledTextKeep);
  QString sheet =
      QStringLiteral(R"(
morvanta--MorvantaApp { background-color: %1; }
morvanta--MorvantaApp QLabel { color: %2; background: transparent; }
morvanta--MorvantaApp QFrame#sidebar { background-color: %3; border: none; border-radius: 0px; }
morvanta--MorvantaApp QFrame#content { background-color: %3; border: none; border-radius: %4px; }
morvanta--MorvantaApp QFrame#stats_row { background-color: %5; border: none; border-radius: %4px; }
morvanta--MorvantaApp QPushButton {
  background-color: %6; color: %7; border: none; border-radius: %8px; padding: 0px 6px;
}
morvanta--MorvantaApp QPushButton:hover:enabled { background-color: %9; }
morvanta--MorvantaApp QPushButton:disabled { color: %10; }
morvanta--MorvantaApp QPushButton:disabled { background-color: %12; }
morvanta--MorvantaApp QPushButton#logo_btn {
  background-color: transparent; border-radius: %4px; padding: 0px;
}
morvanta--MorvantaApp QPushButton#logo_btn:hover { background-color: %11; }
)")
          .arg(hex(t.window.pick(a)), hex(t.text.pick(a)), hex(t.frame.pick(a)))
          .arg(kFrameCornerRadius)
          .arg(hex(t.nested_frame.pick(a)), hex(t.button.pick(a)), hex(t.button_text.pick(a)))
          .arg(kButtonCornerRadius)
          .arg(hex(t.button_hover.pick(a)), hex(disabled_text), hex(t.logo_hover.pick(a)),
               hex(disabled_fill));
  sheet +=
      QStringLiteral(R"(
morvanta--MorvantaApp QProgressBar { background-color: %1; border: none; border-radius: 4px; }
morvanta--MorvantaApp QProgressBar::chunk { background-color: %2; border-radius: 4px; }
morvanta--MorvantaApp QSlider { background: transparent; }
morvanta--MorvantaApp QSlider::groove:horizontal { height: 6px; border-radius: 3px; background: %3; }
morvanta--MorvantaApp QSlider::sub-page:horizontal { height: 6px; border-radius: 3px; background: %4; }
morvanta--MorvantaApp QSlider::add-page:horizontal { height: 6px; border-radius: 3px; background: %3; }
morvanta--MorvantaApp QSlider::handle:horizontal {
  background: %5; width: 16px; height: 16px; margin: -5px 0px; border-radius: 8px;
}
morvanta--MorvantaApp QSlider::handle:horizontal:hover:enabled { background: %6; }
morvanta--MorvantaApp QListView#results_scroll { background: transparent; border: none; }
morvanta--MorvantaApp QPushButton:focus { border: 2px solid %11; }
morvanta--MorvantaApp QPushButton#logo_btn:focus { border: 2px solid %11; }
morvanta--MorvantaApp QSlider:focus { border: 1px solid %11; border-radius: 4px; }
morvanta--MorvantaApp QListView#results_scroll:focus { border: 1px solid %11; border-radius: 6px; }
morvanta--MorvantaApp QLabel#smtp_warning_lbl, morvanta--MorvantaApp QLabel#refusal_warning_lbl,
morvanta--MorvantaApp QLabel#sender_warning_lbl, morvanta--MorvantaApp QLabel#dns_warning_lbl {
  color: %9; background-color: %10; border-radius: 6px; padding: 6px 10px;
}
morvanta--MorvantaApp QScrollBar:vertical { background: transparent; width: %12px; margin: 0px; }
morvanta--MorvantaApp QScrollBar::handle:vertical {
  background: %7; border-radius: 4px; min-height: 24px; margin: 2px 4px;
}
morvanta--MorvantaApp QScrollBar::handle:vertical:hover { background: %8; }
morvanta--MorvantaApp QScrollBar::add-line:vertical, morvanta--MorvantaApp QScrollBar::sub-line:vertical {
  height: 0px; border: none; background: none;
}
morvanta--MorvantaApp QScrollBar::add-page:vertical, morvanta--MorvantaApp QScrollBar::sub-page:vertical {
  background: none;
}
)")
          .arg(hex(t.progress_track.pick(a)), hex(t.progress_fill.pick(a)),
               hex(t.slider_track.pick(a)), hex(t.slider_fill.pick(a)),
               hex(t.slider_handle.pick(a)), hex(t.slider_handle_hover.pick(a)),
               hex(t.scrollbar.pick(a)), hex(t.scrollbar_hover.pick(a)),
               hex(t.warning_text.pick(a)), hex(t.warning_background.pick(a)), hex(t.focus.pick(a)))
          .arg(kScrollBarWidth);
  // A locked slider fades into the frame as a disabled button does, its value too.
  const QColor frame = t.frame.pick(a);
  sheet +=
      QStringLiteral(R"(
morvanta--MorvantaApp QSlider::groove:horizontal:disabled { background: %1; }
morvanta--MorvantaApp QSlider::add-page:horizontal:disabled { background: %1; }
morvanta--MorvantaApp QSlider::sub-page:horizontal:disabled { background: %2; }
morvanta--MorvantaApp QSlider::handle:horizontal:disabled { background: %3; }
morvanta--MorvantaApp QLabel#thread_val_lbl:disabled { color: %4; }
)")
          .arg(hex(faded(t.slider_track.pick(a), frame, kDisabledFillKeep)),
               hex(faded(t.slider_fill.pick(a), frame, kDisabledFillKeep)),
               hex(faded(t.slider_handle.pick(a), frame, kDisabledFillKeep)), hex(disabled_text));
  return sheet;
}

void set_button_colours(QPushButton* button, const QColor& colour, const QColor& hover) {
  button->setProperty(kFillProperty, colour);
  button->setProperty(kHoverProperty, hover);
  apply_button_colours(button);
}

void set_label_colour(QLabel* label, const QString& colour) {
  label->setProperty(kToneProperty, colour);
  apply_label_colour(label);
}

}  // namespace morvanta
