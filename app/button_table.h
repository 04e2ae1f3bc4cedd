#pragma once

namespace morvanta {

// Which of the main screen's controls are enabled: one row per event of the screen, one
// column per control. The window applies a row in one place (MorvantaApp::apply_buttons).

// What happened on the screen.
enum class ScreenEvent {
  built,          // the main screen was built
  list_loaded,    // an import found addresses and made them the next run's list
  import_began,   // a file is being read
  import_ended,   // its reading has been dealt with
  run_started,    // Start began a run
  run_stopped,    // Stop ended the active run
  run_completed,  // the run finished every address
  run_reset,      // Reset emptied the results
};

// What one control becomes at an event.
enum class Cell {
  keep,         // stays as it is
  off,          // disabled
  on,           // enabled
  if_list,      // enabled when there are addresses to verify
  if_verified,  // enabled when some address was judged valid
  as_before,    // as it was when the reading of a file began
};

// The enabled state of each control, in the order of the table's columns.
struct ButtonStates {
  bool start = false;
  bool import = false;
  bool pause = false;
  bool stop = false;
  bool reset = false;
  bool slider = false;
  bool export_ = false;

  friend bool operator==(const ButtonStates&, const ButtonStates&) = default;
};

// One row of the table, in the order of its columns.
struct ButtonRow {
  Cell start;
  Cell import;
  Cell pause;
  Cell stop;
  Cell reset;
  Cell slider;
  Cell export_;
};

// What the conditional cells depend on.
struct ButtonFacts {
  bool has_list = false;
  bool has_verified = false;
  ButtonStates before = {};  // the states when the reading of a file began
};

// Returns the row of `event`.
ButtonRow button_row(ScreenEvent event);
// Returns the states after `event` from the states `now` and the facts. Never throws.
ButtonStates next_buttons(ScreenEvent event, const ButtonStates& now,
                          const ButtonFacts& facts) noexcept;

}  // namespace morvanta
