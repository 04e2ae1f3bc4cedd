#pragma once

#include <cstddef>
#include <mutex>
#include <set>
#include <string>

#include "verifier/check_result.h"

namespace morvanta {

// Watches the MX lookups of a run for the sign that this network lets DNS through only
// toward its own resolver: kSystemAnsweredDomains distinct domains in a row whose lookups
// heard no public resolver at all and took their answer from the system's resolver. A
// lookup that a public resolver answered ends the row; checks without an answer (ended
// before the lookup, or "DNS Resolution Failed") neither add to it nor end it. A single
// domain whose own servers are too slow for every public resolver is not enough.
// Thread-safe.
class ResolverBlockWatch {
 public:
  static constexpr std::size_t kSystemAnsweredDomains = 3;

  // Counts the check of `email` with its result; returns true once per watch, for the
  // check that completes the row. Never fails but on memory.
  bool record(const std::string& email, const CheckResult& result);

 private:
  std::mutex mutex_;
  std::set<std::string> domains_;  // the distinct domains of the current row
  bool reported_ = false;
};

}  // namespace morvanta
