#include "run/policy_refusal_watch.h"

namespace morvanta {

bool PolicyRefusalWatch::record(const CheckResult& result) {
  // An exchanger that answered nowhere tells nothing of its policy.
  if (!result.exchanger || result.exchanger_unanswered) return false;
  if (result.refusal != refused_) {
    row_.end();
    return false;
  }
  return row_.add(*result.exchanger);
}

}  // namespace morvanta
