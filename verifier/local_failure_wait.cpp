#include "verifier/local_failure_wait.h"

#include <algorithm>
#include <utility>

#include "utils/net/interruptible_sleep.h"
#include "utils/net/net_errors.h"
#include "verifier/random.h"
#include "verifier/verification_cancelled.h"

namespace morvanta {

LocalFailureWait::LocalFailureWait(std::stop_token stop, ms budget)
    : stop_(std::move(stop)), left_(budget) {}

void LocalFailureWait::pause(const std::error_code& cause) {
  if (stop_.stop_requested()) throw VerificationCancelled();
  if (left_ <= ms::zero()) throw LocalResourceError(cause);
  const auto drawn = ms(static_cast<ms::rep>(random_uniform(0.5, 1.0) *
                                             static_cast<double>(std::min(next_, left_).count())));
  const auto length = std::max(drawn, ms(1));
  left_ -= std::min(length, left_);
  next_ = std::min(next_ * 2, kLongestPause);

  // The pause wakes at once when the stop is requested, as the wait for the network does.
  if (!sleep_unless_stopped(stop_, length)) throw VerificationCancelled();
}

}  // namespace morvanta
