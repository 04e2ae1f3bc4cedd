#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "run/verification_run.h"
#include "verifier/verdict.h"

namespace morvanta {

// A fake check for the run engine whose calls the test holds and releases. While holding,
// each call waits until the test releases it with a verdict; otherwise calls return at
// once with scripted_verdict(). Every call is recorded in the order it began.
class HeldCheck {
 public:
  // Failure deadline of the waits below: a test that waits this long has already failed.
  static constexpr std::chrono::seconds kFailureDeadline{20};

  explicit HeldCheck(bool holding = true) : holding_(holding) {}

  // Returns the verdict an unheld call gives: valid for addresses starting "ok".
  static Verdict scripted_verdict(const std::string& email);

  // Returns a check function that forwards to this object, which must outlive its use.
  VerificationRun::CheckFunction function();

  // Whether calls that begin from now on wait for their release.
  void set_holding(bool holding);
  // Blocks until at least `n` calls have begun; returns false at the failure deadline.
  bool wait_for_calls(std::size_t n);
  // Returns the addresses of the calls so far, in the order they began.
  std::vector<std::string> calls() const;
  // Lets call number `index` (from 0) return `verdict`.
  void release(std::size_t index, Verdict verdict);
  // Lets call number `index` return its scripted verdict.
  void release(std::size_t index) { release(index, scripted_verdict(call_email(index))); }
  // Stops holding and lets every held call return its scripted verdict.
  void release_all();

 private:
  struct Call {
    std::string email;
    std::optional<Verdict> verdict;
  };
  Verdict check(const std::string& email);
  std::string call_email(std::size_t index) const;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
  bool holding_;
};

}  // namespace morvanta
