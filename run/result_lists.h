#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "run/run_id.h"
#include "verifier/verdict.h"

namespace morvanta {

// The lengths of the two result lists at one moment.
struct ResultCounts {
  std::size_t verified = 0;
  std::size_t failed = 0;

  friend bool operator==(const ResultCounts&, const ResultCounts&) = default;
};

// One verdict of a run, in the order of arrival, as copy_verdicts gives it.
struct VerdictEntry {
  std::string email;
  Verdict verdict;

  friend bool operator==(const VerdictEntry&, const VerdictEntry&) = default;
};

// `verified_emails` and `failed_emails` behind one lock of their own, tagged with the
// generation they belong to. Workers append, the window reads and copies, Start, Reset and
// an import empty them; all of it is safe from any thread.
class ResultLists {
 public:
  // Empties both lists and begins a new generation; returns that generation.
  RunId clear();
  // Returns the current generation.
  RunId generation() const;
  // Appends `email` to `verified_emails` (a verdict that is valid()) or `failed_emails`
  // when `generation` is still current, keeping the verdict beside it, and returns true;
  // returns false, appending nothing, when the lists have been emptied for a newer
  // generation since.
  bool append(RunId generation, const std::string& email, const Verdict& verdict);
  // Returns the current lengths.
  ResultCounts counts() const;
  // Returns a copy of `verified_emails` in the order the verdicts arrived.
  std::vector<std::string> copy_verified() const;
  // Returns a copy of `failed_emails` in the order the verdicts arrived.
  std::vector<std::string> copy_failed() const;
  // Returns every verdict of the current generation, both lists interleaved in the order
  // the verdicts arrived, each with its verdict.
  std::vector<VerdictEntry> copy_verdicts() const;

 private:
  // One verdict, kept small: its place in its list and its message among the distinct
  // messages of the generation (most runs have a handful of them).
  struct Arrival {
    std::uint32_t list_index;
    std::uint32_t message_index;
    VerdictKind kind;
  };

  mutable std::mutex mutex_;
  RunId generation_ = 0;
  std::vector<std::string> verified_emails_;
  std::vector<std::string> failed_emails_;
  std::vector<Arrival> arrivals_;
  std::vector<std::string> messages_;
  std::unordered_map<std::string, std::uint32_t> message_index_;
};

}  // namespace morvanta
