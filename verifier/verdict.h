#pragma once

#include <string>

// The result of one check: status true means the address is accepted ("VALID"),
// message says why and is shown in the Details column.
struct Verdict {
  bool status = false;
  std::string message;

  friend bool operator==(const Verdict&, const Verdict&) = default;
};
