/*
 * Hands out proxies in turn, each entry carrying the time until which it rests. A check takes an
 * index and reports a failure through rest(), which puts that entry out of turn; wait_for_one()
 * joins take() and revive() into a wait. The lock guards the rest times and the turn, while the
 * list and its settings stay fixed after construction and are read without it.
 */
#include "verifier/proxy_rotation.h"

#include <utility>

#include "utils/net/interruptible_sleep.h"
#include "verifier/smtp_client.h"
#include "verifier/verification_cancelled.h"

namespace morvanta {

ProxyRotation::ProxyRotation(VerifierSettings settings) : settings_(std::move(settings)) {
  for (const auto& proxy : settings_.proxies) proxies_.push_back({proxy, {}});
}

bool ProxyRotation::any_local_names() const noexcept {
  for (const auto& entry : proxies_)
    if (!entry.settings.remote_names) return true;
  return false;
}

std::optional<std::size_t> ProxyRotation::take() {
  const std::lock_guard guard(lock_);
  const auto now = Clock::now();
  // Starts at the turn and wraps round: with three proxies, next_ 2 and proxy 2 resting, it tries
  // 2, then 0, returns 0 and sets next_ to 1. An empty list skips the loop, so the modulo never
  // divides by zero.
  for (std::size_t tried = 0; tried < proxies_.size(); ++tried) {
    const std::size_t index = (next_ + tried) % proxies_.size();
    if (proxies_[index].rests_until <= now) {
      next_ = (index + 1) % proxies_.size();
      return index;
    }
  }
  return std::nullopt;
}

bool ProxyRotation::rest(std::size_t index) {
  const std::lock_guard guard(lock_);
  Entry& entry = proxies_.at(index);
  const auto now = Clock::now();
  // Read before the new time is written, or it would always say resting.
  const bool was_up = entry.rests_until <= now;
  entry.rests_until = now + settings_.proxy_rest;
  return was_up;
}

std::optional<std::size_t> ProxyRotation::revive() {
  for (std::size_t index = 0; index < proxies_.size(); ++index) {
    {
      const std::lock_guard guard(lock_);
      // Another check may have revived it meanwhile.
      if (proxies_[index].rests_until <= Clock::now()) return index;
    }
    // The greeting is made without the lock: it may take a whole time-out.
    if (proxy_failure(settings_, proxies_[index].settings)) continue;
    const std::lock_guard guard(lock_);
    // The clock's epoch lies in the past, so take() accepts the entry again.
    proxies_[index].rests_until = {};
    return index;
  }
  return std::nullopt;
}

std::size_t ProxyRotation::wait_for_one(const std::stop_token& stop,
                                        const std::function<void()>& on_wait) {
  if (const auto index = take()) return *index;
  if (on_wait) on_wait();
  while (true) {
    if (!sleep_unless_stopped(stop, settings_.wait_retry_interval)) {
      throw VerificationCancelled();
    }
    // A rest may simply have run out, which costs no greeting.
    if (const auto index = take()) return *index;
    if (const auto index = revive()) return *index;
  }
}

}  // namespace morvanta
