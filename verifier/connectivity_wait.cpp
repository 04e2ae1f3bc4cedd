#include "verifier/connectivity_wait.h"

#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "utils/net/connectivity.h"
#include "utils/net/interruptible_sleep.h"
#include "verifier/local_failure_wait.h"
#include "verifier/verification_cancelled.h"

namespace morvanta {

ProbeOutcome probe_connectivity_outcome(const VerifierSettings& settings) noexcept {
  try {
    const ProbeOutcome first =
        probe_any({ProbeTarget{settings.probe.host, settings.probe.port}}, settings.probe_timeout);
    if (first.reachable || settings.probe_fallbacks.empty()) return first;
    std::vector<ProbeTarget> others;
    for (const auto& endpoint : settings.probe_fallbacks)
      others.push_back({endpoint.host, endpoint.port});
    ProbeOutcome outcome = probe_any(others, settings.probe_timeout);
    if (!outcome.reachable && !outcome.local_failure) outcome.local_failure = first.local_failure;
    return outcome;
  } catch (const std::bad_alloc&) {
    return {false, std::make_error_code(std::errc::not_enough_memory)};
  } catch (...) {
    return {};  // as an unanswered probe
  }
}

bool probe_connectivity(const VerifierSettings& settings) noexcept {
  if (check_internet_connection(settings.probe.host, settings.probe.port, settings.probe_timeout))
    return true;
  if (settings.probe_fallbacks.empty()) return false;
  try {
    std::vector<ProbeTarget> others;
    for (const auto& endpoint : settings.probe_fallbacks)
      others.push_back({endpoint.host, endpoint.port});
    return check_any_connection(others, settings.probe_timeout);
  } catch (...) {
    return false;  // no memory for the list: as an unanswered probe
  }
}

ConnectivityWait::ConnectivityWait(Probe probe, std::chrono::milliseconds retry_interval,
                                   std::function<void()> on_wait)
    : probe_([answered = std::move(probe)] {
        return ProbeOutcome{answered(), {}};
      }),
      retry_interval_(retry_interval),
      local_failure_budget_(LocalFailureWait::kBudget),
      on_wait_(std::move(on_wait)) {}

ConnectivityWait::ConnectivityWait(const VerifierSettings& settings, std::function<void()> on_wait)
    : probe_([probed = settings] { return probe_connectivity_outcome(probed); }),
      retry_interval_(settings.wait_retry_interval),
      local_failure_budget_(settings.local_failure_budget),
      on_wait_(std::move(on_wait)) {}

bool ConnectivityWait::wait(const std::stop_token& stop) const {
  // A probe that this computer cannot make says nothing about the network: it is repeated
  // after the pauses of a local failure, and past their budget the check ends with the
  // failure (LocalResourceError), never in a wait for a network that may be up.
  LocalFailureWait local(stop, local_failure_budget_);
  bool waited = false;
  while (true) {
    const ProbeOutcome outcome = probe_();
    if (outcome.reachable) return waited;
    if (outcome.local_failure) {
      local.pause(outcome.local_failure);
      continue;
    }
    if (!waited) {
      waited = true;
      if (on_wait_) on_wait_();
    }
    if (stop.stop_requested()) throw VerificationCancelled();
    sleep_unless_stopped(stop, retry_interval_);
  }
}

}  // namespace morvanta
