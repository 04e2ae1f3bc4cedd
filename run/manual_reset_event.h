#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace morvanta {

// A gate that stays open once set and stays closed once cleared, until changed again.
// Every waiter wakes when it is set; none is consumed by passing through.
class ManualResetEvent {
 public:
  // Creates the event open (set) or closed; fails only on memory.
  explicit ManualResetEvent(bool initially_set = true) : set_(initially_set) {}
  ManualResetEvent(const ManualResetEvent&) = delete;
  ManualResetEvent& operator=(const ManualResetEvent&) = delete;

  // Opens the gate and wakes every waiter.
  void set();
  // Closes the gate; threads arriving afterwards wait.
  void clear();
  // Returns whether the gate is open at this moment.
  bool is_set() const;
  // Blocks until the gate is open.
  void wait();
  // Blocks until the gate is open or `stop` is requested; returns true when it is open.
  bool wait(std::stop_token stop);

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  bool set_;
};

}  // namespace morvanta
