#include "run/smtp_block_watch.h"

bool SmtpBlockWatch::record(const CheckResult& result) {
  if (!result.exchanger) return false;
  if (!result.exchanger_unanswered) {
    row_.end();
    return false;
  }
  return row_.add(*result.exchanger);
}
