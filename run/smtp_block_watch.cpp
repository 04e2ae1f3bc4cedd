#include "run/smtp_block_watch.h"

#include "utils/text/ascii.h"

namespace morvanta {

bool SmtpBlockWatch::record_attempt(const std::string& exchanger, bool answered) {
  if (answered) {
    first_attempts_.end();
    return false;
  }
  // Only an exchanger's first attempt counts: the other ports of a silent exchanger say
  // nothing more about this network. Host names are alike whatever their case (RFC 4343).
  {
    std::lock_guard lock(mutex_);
    if (!attempted_.insert(ascii::to_lower(exchanger)).second) return false;
  }
  return first_attempts_.add(exchanger) && tell();
}

bool SmtpBlockWatch::record(const CheckResult& result) {
  if (!result.exchanger) return false;
  if (!result.exchanger_unanswered) {
    final_sweeps_.end();
    return false;
  }
  return final_sweeps_.add(*result.exchanger) && tell();
}

}  // namespace morvanta
