/*
 * A counting semaphore whose wait can be stopped.
 */
#include "run/check_slots.h"

namespace morvanta {

bool CheckSlots::acquire(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // A free slot is taken even after a stop request.
  if (!freed_.wait(lock, stop, [this] { return free_ > 0; })) return false;
  --free_;
  return true;
}

void CheckSlots::release() noexcept {
  {
    std::lock_guard lock(mutex_);
    ++free_;
  }
  freed_.notify_one();
}

}  // namespace morvanta
