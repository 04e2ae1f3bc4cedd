#pragma once

#include <string_view>

#include <QColor>
#include <QString>

class QLabel;
class QPushButton;

namespace morvanta {

// The two appearances of the window.
enum class Appearance { Light, Dark };

// A colour for the light and one for the dark appearance.
struct ColourPair {
  QColor light;
  QColor dark;

  // Returns the colour for `appearance`.
  const QColor& pick(Appearance appearance) const {
    return appearance == Appearance::Light ? light : dark;
  }
};

// The blue colour theme: every colour of the window that depends on the appearance. This is
// the one place that defines them; the application style sheet, the results table and the
// orb canvas all read from here.
struct Theme {
  ColourPair window;                // the top-level window behind everything
  ColourPair frame;                 // the sidebar and the content area
  ColourPair nested_frame;          // a frame inside a frame: the stats row
  ColourPair text;                  // labels
  ColourPair button;                // buttons without colours of their own
  ColourPair button_hover;          //   ... under the pointer
  ColourPair button_text;           //   ... their text
  ColourPair button_text_disabled;  //   ... their text while disabled
  ColourPair logo_hover;            // the logo button under the pointer
  ColourPair table_row;             // a row of the results table
  ColourPair progress_track;        // the progress bar's empty part
  ColourPair progress_fill;         // the progress bar's filled part
  ColourPair slider_track;          // the slider's groove to the right of the handle
  ColourPair slider_fill;           // the groove to the left of the handle
  ColourPair slider_handle;         // the handle
  ColourPair slider_handle_hover;   //   ... under the pointer
  ColourPair scrollbar;             // the results table's scroll bar handle
  ColourPair scrollbar_hover;       //   ... under the pointer
  ColourPair orb_canvas;            // the background of the activity orb
  ColourPair focus;                 // the ring of the control with the keyboard focus and
                                    // the outline of the selected table row
  ColourPair warning_text;          // the blocked-mail warning under the status line
  ColourPair warning_background;    //   ... its box
};

// Returns the blue colour theme.
const Theme& blue_theme();

// Selects the colour theme by name; "blue" is the only one. Throws std::invalid_argument for
// any other name.
void set_default_color_theme(std::string_view name);

// Returns the colour theme in use.
const Theme& current_theme();

// Sets the appearance of the whole application: its palette (so dialogs follow too) and the
// style sheet of every window widget. Needs a QApplication. Throws only std::bad_alloc.
void set_appearance_mode(Appearance appearance);

// Returns the appearance last set (Dark before any call).
Appearance appearance_mode();

// Returns the application style sheet for `appearance` under `theme`.
QString application_style_sheet(const Theme& theme, Appearance appearance);

// Gives a button colours of its own, the same in both appearances (the run buttons, Contact
// Support, Day/Night). A disabled button shows a muted fill (its colour faded into the
// frame behind it) and a muted label, in the appearance of the moment.
void set_button_colours(QPushButton* button, const QColor& colour, const QColor& hover);

// Gives a label a text colour of its own by name ("gray", "green", "red", "orange", "blue")
// or hex value. It is drawn in text_colour(colour, appearance), and follows each change of
// the appearance. The label's "tone" property holds the colour as given.
void set_label_colour(QLabel* label, const QString& colour);

// Returns the shade of the text colour `name` (as set_label_colour takes it) drawn in
// `appearance`: the named colour itself where it stands out from every frame of that
// appearance by 3:1 or more, else a shade of its hue that reaches 4.5:1 against each. A
// hex value or an unknown name is taken as it is.
QColor text_colour(const QString& name, Appearance appearance);

// Returns the contrast ratio of two colours (WCAG 2), from 1 to 21.
double contrast_ratio(const QColor& a, const QColor& b);

// Corner radius of every button but the logo button, in pixels.
inline constexpr int kButtonCornerRadius = 20;
// Corner radius of the frames and the logo button (the toolkit's default), in pixels.
inline constexpr int kFrameCornerRadius = 6;
// Width of the results table's vertical scroll bar, in pixels.
inline constexpr int kScrollBarWidth = 16;

}  // namespace morvanta
