#include "run/smtp_block_watch.h"

#include "utils/ascii.h"

bool SmtpBlockWatch::add_to(std::set<std::string>& row, const std::string& exchanger) {
  row.insert(exchanger);
  if (row.size() < kUnansweredExchangers) return false;
  reported_ = true;
  unanswered_first_.clear();
  unanswered_checks_.clear();
  return true;
}

bool SmtpBlockWatch::record_attempt(const std::string& exchanger, bool answered) {
  std::lock_guard lock(mutex_);
  if (reported_) return false;
  if (answered) {
    unanswered_first_.clear();
    return false;
  }
  // Host names are alike whatever their case (RFC 4343).
  const std::string name = ascii::to_lower(exchanger);
  // Only an exchanger's first attempt counts: the other ports of a silent exchanger say
  // nothing more about this network.
  if (!attempted_.insert(name).second) return false;
  return add_to(unanswered_first_, name);
}

bool SmtpBlockWatch::record(const CheckResult& result) {
  if (!result.exchanger) return false;
  std::lock_guard lock(mutex_);
  if (reported_) return false;
  if (!result.exchanger_unanswered) {
    unanswered_checks_.clear();
    return false;
  }
  return add_to(unanswered_checks_, ascii::to_lower(*result.exchanger));
}
