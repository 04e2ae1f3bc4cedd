#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

#include "utils/net/connectivity.h"
#include "verifier/settings.h"

namespace morvanta {

// Returns whether the settings' connectivity target answers now: check_internet_connection
// towards settings.probe within settings.probe_timeout, and when it does not, whether any of
// settings.probe_fallbacks does, all asked at once within the same time. Never throws.
bool probe_connectivity(const VerifierSettings& settings) noexcept;

// The same probe made once, telling also when nothing was learned because this computer
// could not make it (ProbeOutcome::local_failure); probe_connectivity tries such a probe
// again for a while. Never throws.
ProbeOutcome probe_connectivity_outcome(const VerifierSettings& settings) noexcept;

// The wait of a check for connectivity: probes, and while the probe fails sleeps and probes
// again until it succeeds or the check's stop is requested. The MX lookup and the SMTP
// probe both wait through it before and after their attempts, so that an outage is waited
// out instead of ending in a verdict. Immutable; wait() may be called from many threads at
// once when the probe and on_wait may.
class ConnectivityWait {
 public:
  // Returns true when the network is reachable now.
  using Probe = std::function<bool()>;

  // Waits with `probe`, sleeping `retry_interval` between failed probes; `on_wait`, when
  // given, is called (from the waiting thread) each time a wait begins.
  ConnectivityWait(Probe probe, std::chrono::milliseconds retry_interval,
                   std::function<void()> on_wait = {});
  // Waits with probe_connectivity_outcome(settings), every settings.wait_retry_interval.
  explicit ConnectivityWait(const VerifierSettings& settings, std::function<void()> on_wait = {});

  // Returns false when the network is up at once, true after having waited for it to come
  // back. Throws VerificationCancelled when `stop` is requested during the wait; the sleep
  // between probes ends at once then, so a run that ends while offline is not held up. A
  // probe that this computer could not make is repeated as LocalFailureWait has it, and
  // past its budget throws LocalResourceError: no wait for the network then.
  [[nodiscard]] bool wait(const std::stop_token& stop = {}) const;

 private:
  std::function<ProbeOutcome()> probe_;
  std::chrono::milliseconds retry_interval_;
  std::chrono::milliseconds local_failure_budget_;
  std::function<void()> on_wait_;
};

}  // namespace morvanta
