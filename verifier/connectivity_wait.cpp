#include "verifier/connectivity_wait.h"

#include <utility>

#include "utils/connectivity.h"
#include "utils/interruptible_sleep.h"
#include "verifier/verification_cancelled.h"

ConnectivityWait::ConnectivityWait(Probe probe, std::chrono::milliseconds retry_interval,
                                   std::function<void()> on_wait)
    : probe_(std::move(probe)), retry_interval_(retry_interval), on_wait_(std::move(on_wait)) {}

ConnectivityWait::ConnectivityWait(const VerifierSettings& settings, std::function<void()> on_wait)
    : ConnectivityWait(
          [target = settings.probe, timeout = settings.probe_timeout] {
            return check_internet_connection(target.host, target.port, timeout);
          },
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
