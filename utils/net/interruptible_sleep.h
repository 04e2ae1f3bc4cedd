#pragma once

#include <chrono>
#include <stop_token>

namespace morvanta {

// Sleeps for `duration` unless `stop` is requested first, and then wakes at once. Returns
// true after the whole sleep, false when the stop was requested before or during it. An
// empty token (no stop possible) sleeps the whole duration.
bool sleep_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds duration);

}  // namespace morvanta
