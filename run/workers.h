#pragma once

namespace morvanta {

// How many worker threads a run may have: the window's speed slider and
// morvanta-verify's --threads offer this range, and start with the default.
inline constexpr int kMinWorkers = 1;
inline constexpr int kMaxWorkers = 100;
inline constexpr int kDefaultWorkers = 10;

}  // namespace morvanta
