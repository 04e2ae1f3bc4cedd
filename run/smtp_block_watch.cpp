#include "run/smtp_block_watch.h"

#include "utils/ascii.h"

bool SmtpBlockWatch::record(const CheckResult& result) {
  if (!result.exchanger) return false;
  std::lock_guard lock(mutex_);
  if (reported_) return false;
  if (!result.exchanger_unanswered) {
    unanswered_.clear();
    return false;
  }
  // Host names are alike whatever their case (RFC 4343).
  unanswered_.insert(ascii::to_lower(*result.exchanger));
  if (unanswered_.size() < kUnansweredExchangers) return false;
  reported_ = true;
  unanswered_.clear();
  return true;
}
