/*
 * Keeps each address in one of two lists, beside a small arrival record that points to it by
 * index. append() writes both under one lock, and copy_verdicts() follows the records to rebuild
 * the order of arrival. Each clear() starts a generation, and append() turns away callers holding
 * an older one.
 */
#include "run/result_lists.h"

#include <utility>

namespace morvanta {

RunId ResultLists::clear() {
  // The old contents are destroyed after the lock is released, so a large list does not
  // hold up the workers that append to the new one.
  std::vector<std::string> old_verified;
  std::vector<std::string> old_failed;
  std::vector<Arrival> old_arrivals;
  std::vector<std::string> old_messages;
  std::unordered_map<std::string, std::uint32_t> old_index;
  // Declared after the old containers, so it is destroyed before them.
  std::lock_guard lock(mutex_);
  old_verified.swap(verified_emails_);
  old_failed.swap(failed_emails_);
  old_arrivals.swap(arrivals_);
  old_messages.swap(messages_);
  old_index.swap(message_index_);
  return ++generation_;
}

RunId ResultLists::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

bool ResultLists::append(RunId generation, const std::string& email, const Verdict& verdict) {
  std::lock_guard lock(mutex_);
  // Tested under the lock that clear() takes, so no stale address enters the new lists.
  if (generation != generation_) return false;
  std::vector<std::string>& list = verdict.valid() ? verified_emails_ : failed_emails_;
  // A new message gets the index it is about to fill, a repeated one keeps its own: A, B, A gives
  // 0, 1, 0.
  const auto [at, added] =
      message_index_.try_emplace(verdict.message, static_cast<std::uint32_t>(messages_.size()));
  if (added) messages_.push_back(verdict.message);
  // The size is read before the push below, so it is the address's own index.
  arrivals_.push_back({static_cast<std::uint32_t>(list.size()), at->second, verdict.kind});
  list.push_back(email);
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

std::vector<VerdictEntry> ResultLists::copy_verdicts() const {
  std::lock_guard lock(mutex_);
  std::vector<VerdictEntry> entries;
  entries.reserve(arrivals_.size());
  for (const Arrival& arrival : arrivals_) {
    const std::vector<std::string>& list =
        is_valid(arrival.kind) ? verified_emails_ : failed_emails_;
    entries.push_back({list[arrival.list_index], {arrival.kind, messages_[arrival.message_index]}});
  }
  return entries;
}

}  // namespace morvanta
