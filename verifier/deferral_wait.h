#pragma once

#include <chrono>
#include <stop_token>

#include "verifier/settings.h"

namespace morvanta {

// The waits of one check for an exchanger that asked it to come back later: a 421
// greeting, or a close or reset before the greeting, while the exchanger held other
// sessions of the run (ExchangerSessions::Place::finish). The port attempt is then
// repeated, uncounted, after a back-off that begins at settings.deferral_backoff and
// doubles each time, each drawn between half of it and all of it (so that checks pushed
// back together do not come back together); the back-offs of one check together stay
// within settings.deferral_budget. Not thread-safe: one object belongs to one check.
class DeferralWait {
 public:
  using ms = std::chrono::milliseconds;

  DeferralWait(const VerifierSettings& settings, std::stop_token stop);

  // Sleeps the next back-off and returns true; returns false at once, sleeping nothing,
  // when that back-off would pass the budget: the attempt then stands as it ended. Throws
  // VerificationCancelled as soon as `stop` is requested, during the sleep too.
  bool back_off();

 private:
  std::stop_token stop_;
  ms left_;
  ms next_;
};

}  // namespace morvanta
