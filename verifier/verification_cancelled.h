#pragma once

#include <exception>

namespace morvanta {

// Thrown out of a check when a wait (for connectivity, or for a resource this computer
// lacks) is cancelled through the check's stop token: the check was abandoned and has no
// verdict.
class VerificationCancelled : public std::exception {
 public:
  [[nodiscard]] const char* what() const noexcept override { return "verification cancelled"; }
};

}  // namespace morvanta
