/*
 * Guards one flag with a mutex; a woken waiter tests it again, so a clear() that gets in first
 * keeps it waiting.
 */
#include "run/manual_reset_event.h"

namespace morvanta {

void ManualResetEvent::set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  changed_.notify_all();
}

void ManualResetEvent::clear() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool ManualResetEvent::is_set() const {
  std::lock_guard lock(mutex_);
  return set_;
}

void ManualResetEvent::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return set_; });
}

bool ManualResetEvent::wait(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // An open gate gives true even after a stop request.
  return changed_.wait(lock, stop, [this] { return set_; });
}

}  // namespace morvanta
