#include "utils/net/interruptible_sleep.h"

#include <condition_variable>
#include <mutex>

namespace morvanta {

bool sleep_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds duration) {
  // Nothing notifies the condition: only the stop request or the time ends the wait.
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace morvanta
