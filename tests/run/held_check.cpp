/*
 * Fakes the run engine's check: a call appends itself to the list and sleeps until its entry holds
 * a verdict. The call fills that in itself when not holding; otherwise release() or release_all()
 * does so from another thread. One mutex guards the list and the flag, and one condition variable
 * serves held calls and wait_for_calls() alike.
 */
#include "held_check.h"

namespace morvanta {

Verdict HeldCheck::scripted_verdict(const std::string& email) {
  if (email.starts_with("ok")) return {VerdictKind::valid, "Valid"};
  return {VerdictKind::user_not_found, "User Not Found"};
}

VerificationRun::CheckFunction HeldCheck::function() {
  return [this](const std::string& email, std::stop_token) { return check(email); };
}

Verdict HeldCheck::check(const std::string& email) {
  std::unique_lock lock(mutex_);
  calls_.push_back({email, std::nullopt});
  // An index stays good while the lock is released in the wait; a reference would dangle once
  // another call's push_back reallocates the vector.
  const std::size_t index = calls_.size() - 1;
  if (!holding_) calls_[index].verdict = scripted_verdict(email);
  changed_.notify_all();
  // A held check ignores the stop token: checks under way run to their end.
  changed_.wait(lock, [&] { return calls_[index].verdict.has_value(); });
  return *calls_[index].verdict;
}

// Calls already held stay held; only release() or release_all() ends their wait.
void HeldCheck::set_holding(bool holding) {
  std::lock_guard lock(mutex_);
  holding_ = holding;
}

bool HeldCheck::wait_for_calls(std::size_t n) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kFailureDeadline, [&] { return calls_.size() >= n; });
}

std::vector<std::string> HeldCheck::calls() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& call : calls_) out.push_back(call.email);
  return out;
}

std::string HeldCheck::call_email(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return calls_.at(index).email;
}

void HeldCheck::release(std::size_t index, Verdict verdict) {
  {
    std::lock_guard lock(mutex_);
    // at() throws std::out_of_range if that call has not begun, so wait_for_calls(index + 1) comes
    // first.
    calls_.at(index).verdict = std::move(verdict);
  }
  changed_.notify_all();
}

void HeldCheck::release_all() {
  {
    std::lock_guard lock(mutex_);
    holding_ = false;
    for (auto& call : calls_) {
      if (!call.verdict) call.verdict = scripted_verdict(call.email);
    }
  }
  changed_.notify_all();
}

}  // namespace morvanta
