#pragma once

#include <cstdint>

namespace morvanta {

// The generation of the result lists and of the run that fills them. Start, Reset and an
// import each begin a new generation; every report of a run carries the generation it
// belongs to, so that reports of an earlier one can be told apart and dropped.
using RunId = std::uint64_t;

}  // namespace morvanta
