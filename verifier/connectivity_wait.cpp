#include <condition_variable>
#include <mutex>

#include "utils/connectivity.h"
#include "verifier/email_verifier.h"

bool EmailVerifier::_wait_for_internet(std::stop_token stop) const {
  const auto probe = [this] {
    return check_internet_connection(settings_.probe.host, settings_.probe.port,
                                     settings_.probe_timeout);
  };
  if (probe()) return false;
  if (on_network_wait_) on_network_wait_();

  // The sleep between probes wakes at once when the stop is requested, so a run that
  // ends while offline is not held up by its waiting checks.
  std::mutex mutex;
  std::condition_variable_any wake;
  while (true) {
    if (stop.stop_requested()) throw VerificationCancelled();
    if (probe()) return true;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, settings_.wait_retry_interval, [] { return false; });
  }
}
