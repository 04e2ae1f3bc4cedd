#include "app/button_table.h"

namespace morvanta {

namespace {

using enum Cell;

// Reset leaves itself as it was: enabled by the Stop or completion before it, or
// disabled when it was never enabled. Stop enables Export once, for the valid addresses
// found so far; a valid verdict that arrives after it does not.
constexpr ButtonRow row_of(ScreenEvent event) {
  switch (event) {
    //                                 start    import   pause stop reset    slider export
    case ScreenEvent::built:
      return {off, on, off, off, off, on, off};
    case ScreenEvent::list_loaded:
      return {on, keep, keep, keep, on, keep, off};
    case ScreenEvent::import_began:
      return {off, off, keep, keep, off, keep, keep};
    case ScreenEvent::import_ended:
      return {as_before, as_before, keep, keep, as_before, keep, keep};
    case ScreenEvent::run_started:
      return {off, off, on, on, off, off, keep};
    case ScreenEvent::run_stopped:
      return {on, on, off, off, on, on, if_verified};
    case ScreenEvent::run_completed:
      return {on, on, off, off, on, on, on};
    case ScreenEvent::run_reset:
      return {if_list, on, off, off, keep, on, off};
  }
  return {keep, keep, keep, keep, keep, keep, keep};
}

bool resolve(Cell cell, bool now, bool before, const ButtonFacts& facts) noexcept {
  switch (cell) {
    case keep:
      return now;
    case off:
      return false;
    case on:
      return true;
    case if_list:
      return facts.has_list;
    case if_verified:
      return facts.has_verified;
    case as_before:
      return before;
  }
  return now;
}

}  // namespace

ButtonRow button_row(ScreenEvent event) { return row_of(event); }

ButtonStates next_buttons(ScreenEvent event, const ButtonStates& now,
                          const ButtonFacts& facts) noexcept {
  const ButtonRow row = row_of(event);
  const ButtonStates& b = facts.before;
  return {resolve(row.start, now.start, b.start, facts),
          resolve(row.import, now.import, b.import, facts),
          resolve(row.pause, now.pause, b.pause, facts),
          resolve(row.stop, now.stop, b.stop, facts),
          resolve(row.reset, now.reset, b.reset, facts),
          resolve(row.slider, now.slider, b.slider, facts),
          resolve(row.export_, now.export_, b.export_, facts)};
}

}  // namespace morvanta
