/*
 * Gathers the distinct domains of a row under one lock; once the row has been told, later results
 * change nothing.
 */
#include "run/resolver_block_watch.h"

#include "utils/text/ascii.h"

namespace morvanta {

bool ResolverBlockWatch::record(const std::string& email, const CheckResult& result) {
  if (result.mx_source == MxAnswerSource::none) return false;
  std::lock_guard lock(mutex_);
  if (reported_) return false;
  if (result.mx_source == MxAnswerSource::public_resolver) {
    domains_.clear();
    return false;
  }
  // Domain names are alike whatever their case (RFC 4343).
  domains_.insert(ascii::to_lower(email.substr(email.rfind('@') + 1)));
  // x.org, X.org and y.org make two domains, one short of the three needed.
  if (domains_.size() < kSystemAnsweredDomains) return false;
  reported_ = true;
  domains_.clear();
  return true;
}

}  // namespace morvanta
