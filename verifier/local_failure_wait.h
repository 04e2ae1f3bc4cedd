#pragma once

#include <chrono>
#include <stop_token>
#include <system_error>

namespace morvanta {

// The waits of one check for a resource that this computer lacks (descriptors, local
// ports, buffer space, memory: is_local_resource_failure). Such a failure says nothing
// about the address, so the step that met it is repeated, uncounted, after a short pause
// that grows from one failure to the next; the pauses of one check together stay within
// a budget. Not thread-safe: one object belongs to one check.
class LocalFailureWait {
 public:
  using ms = std::chrono::milliseconds;

  // The first pause, and the longest: each pause doubles the one before, up to this.
  static constexpr ms kFirstPause{10};
  static constexpr ms kLongestPause{1000};
  // All pauses of one check together: other checks release descriptors and ports as they
  // end, which a dialogue with a slow server can take tens of seconds to do.
  static constexpr ms kBudget{60000};

  explicit LocalFailureWait(std::stop_token stop = {}, ms budget = kBudget);

  // Sleeps the next pause (drawn between half of it and all of it, so that checks that
  // failed together do not try again together). Throws LocalResourceError naming `cause`
  // when the budget is spent, and VerificationCancelled as soon as `stop` is requested,
  // during the pause too.
  void pause(const std::error_code& cause);

  // Returns the part of the budget not yet slept.
  [[nodiscard]] ms budget_left() const { return left_; }

 private:
  std::stop_token stop_;
  ms left_;
  ms next_ = kFirstPause;
};

}  // namespace morvanta
