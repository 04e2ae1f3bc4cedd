#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>

namespace morvanta {

// Bounds how many checks of one run are under way at once, when the machine's descriptors
// allow fewer than the run has workers. A worker takes a slot before its check and gives
// it back after; one waiting for a slot wakes at once when the run's stop is requested.
class CheckSlots {
 public:
  // Makes `slots` slots (at least 1); fails only on memory.
  explicit CheckSlots(std::size_t slots) : free_(slots == 0 ? 1 : slots) {}
  CheckSlots(const CheckSlots&) = delete;
  CheckSlots& operator=(const CheckSlots&) = delete;

  // Returns true with a slot taken, false when `stop` was requested first.
  [[nodiscard]] bool acquire(std::stop_token stop);
  // Gives back a slot taken by acquire().
  void release() noexcept;

 private:
  std::mutex mutex_;
  std::condition_variable_any freed_;
  std::size_t free_;
};

// Holds one slot for its lifetime: taken at construction unless the stop comes first
// (then it converts to false), given back at destruction.
class CheckSlot {
 public:
  CheckSlot(CheckSlots& slots, std::stop_token stop)
      : slots_(slots), held_(slots.acquire(std::move(stop))) {}
  ~CheckSlot() {
    if (held_) slots_.release();
  }
  CheckSlot(const CheckSlot&) = delete;
  CheckSlot& operator=(const CheckSlot&) = delete;

  explicit operator bool() const { return held_; }

 private:
  CheckSlots& slots_;
  bool held_;
};

}  // namespace morvanta
