#pragma once

namespace morvanta {

// What the status line says about a run, as a value: the run's own threads report some of
// these, the window's buttons set the others. The words and colours belong to whoever
// shows them (the window maps each to its text); nothing here is text.
struct RunStatus {
  enum class Kind {
    ready,            // no run under way: the main screen at start-up, and Reset
    verifying,        // the driver has begun the run with `workers` workers
    paused,           // Pause, or a task that found the pause gate closed
    resuming,         // Resume
    network_lost,     // the network monitor's probe failed
    verifying_again,  // the network monitor saw connectivity come back
    stopped,          // Stop
    complete,         // the driver finished a run that was not ended early
  };

  Kind kind = Kind::ready;
  // The run's worker count, for Kind::verifying; 0 for every other kind.
  int workers = 0;

  // Returns the status of a run begun with `n` workers.
  static constexpr RunStatus verifying_with(int n) noexcept { return {Kind::verifying, n}; }

  friend bool operator==(const RunStatus&, const RunStatus&) = default;
};

}  // namespace morvanta
