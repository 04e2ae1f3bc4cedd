#pragma once

#include <string>

namespace morvanta {

// Prints `text` and a new line on standard output, flushed at once so that it is not lost
// when the program ends right after. Never throws (a failed write is dropped).
void print_line(const std::string& text) noexcept;

}  // namespace morvanta
