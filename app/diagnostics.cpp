#include "app/diagnostics.h"

#include <iostream>

namespace morvanta {

void print_line(const std::string& text) noexcept {
  try {
    std::cout << text << std::endl;
  } catch (...) {  // NOLINT(bugprone-empty-catch): nowhere left to report it
  }
}

}  // namespace morvanta
