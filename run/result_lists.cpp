#include "run/result_lists.h"

#include <utility>

RunId ResultLists::clear() {
  // The old contents are destroyed after the lock is released, so a large list does not
  // hold up the workers that append to the new one.
  std::vector<std::string> old_verified;
  std::vector<std::string> old_failed;
  std::lock_guard lock(mutex_);
  old_verified.swap(verified_emails_);
  old_failed.swap(failed_emails_);
  return ++generation_;
}

RunId ResultLists::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

bool ResultLists::append(RunId generation, const std::string& email, bool status) {
  std::lock_guard lock(mutex_);
  if (generation != generation_) return false;
  (status ? verified_emails_ : failed_emails_).push_back(email);
  return true;
}

ResultCounts ResultLists::counts() const {
  std::lock_guard lock(mutex_);
  return {verified_emails_.size(), failed_emails_.size()};
}

std::vector<std::string> ResultLists::copy_verified() const {
  std::lock_guard lock(mutex_);
  return verified_emails_;
}

std::vector<std::string> ResultLists::copy_failed() const {
  std::lock_guard lock(mutex_);
  return failed_emails_;
}
