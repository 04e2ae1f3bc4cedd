/*
 * Spends one check's wait budget in randomly shortened sleeps, charging each before it starts.
 */
#include "verifier/deferral_wait.h"

#include <algorithm>
#include <utility>

#include "utils/net/interruptible_sleep.h"
#include "verifier/random.h"
#include "verifier/verification_cancelled.h"

namespace morvanta {

DeferralWait::DeferralWait(const VerifierSettings& settings, std::stop_token stop)
    : stop_(std::move(stop)),
      left_(settings.deferral_budget),
      next_(std::max(settings.deferral_backoff, ms(1))) {}

bool DeferralWait::back_off() {
  if (stop_.stop_requested()) throw VerificationCancelled();
  // The cast truncates: 1 ms times 0.7 gives 0, raised here to 1 ms, so every wait uses up budget
  // and the repeats end.
  const auto length = std::max(
      ms(static_cast<ms::rep>(random_uniform(0.5, 1.0) * static_cast<double>(next_.count()))),
      ms(1));
  if (length > left_) return false;
  left_ -= length;
  // Doubling stops where it could no longer fit the budget, so it never overflows.
  if (next_ <= left_) next_ *= 2;
  // A false return means the stop cut the sleep short.
  if (!sleep_unless_stopped(stop_, length)) throw VerificationCancelled();
  return true;
}

}  // namespace morvanta
