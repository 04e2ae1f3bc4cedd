#include "verifier/connectivity_wait.h"

#include <utility>
#include <vector>

#include "utils/connectivity.h"
#include "utils/interruptible_sleep.h"
#include "verifier/verification_cancelled.h"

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
    : probe_(std::move(probe)), retry_interval_(retry_interval), on_wait_(std::move(on_wait)) {}

ConnectivityWait::ConnectivityWait(const VerifierSettings& settings, std::function<void()> on_wait)
    : ConnectivityWait([probed = settings] { return probe_connectivity(probed); },
                       settings.wait_retry_interval, std::move(on_wait)) {}

bool ConnectivityWait::wait(const std::stop_token& stop) const {
  if (probe_()) return false;
  if (on_wait_) on_wait_();
  while (true) {
    if (stop.stop_requested()) throw VerificationCancelled();
    if (probe_()) return true;
    sleep_unless_stopped(stop, retry_interval_);
  }
}
