#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>

#include "run/exchanger_row.h"
#include "verifier/check_result.h"

namespace morvanta {

// Watches the SMTP stage of a run for the sign that this network blocks outgoing mail
// connections, from two rows of kUnansweredExchangers distinct exchangers each:
//   - the port attempts: the first port attempt toward each exchanger timed out, was
//     refused or found no route, with no attempt toward any exchanger answered in between
//     (record_attempt); this tells within about one connection time-out of the start;
//   - the finished checks: each exchanger's final sweep went unanswered on every port,
//     while its MX lookup answered (record); a check that reached an exchanger that
//     answered ends that row, and checks that ended before the SMTP stage neither add to
//     it nor end it.
// The first row to complete tells, once per watch: one silent exchanger among answering
// ones never does. Thread-safe.
class SmtpBlockWatch {
 public:
  static constexpr std::size_t kUnansweredExchangers = 8;

  // Counts one port attempt toward `exchanger`; returns true once per watch, for the
  // attempt that completes the row. Never fails but on memory.
  bool record_attempt(const std::string& exchanger, bool answered);
  // Counts the check's result; returns true once per watch, for the check that completes
  // the row. Never fails but on memory.
  bool record(const CheckResult& result);

 private:
  // Returns true the first time only: the watch tells once, whichever row completes.
  bool tell() noexcept { return !told_.exchange(true); }

  std::mutex mutex_;
  std::set<std::string> attempted_;  // every exchanger whose first attempt was counted
  ExchangerRow first_attempts_{kUnansweredExchangers};
  ExchangerRow final_sweeps_{kUnansweredExchangers};
  std::atomic<bool> told_ = false;
};

}  // namespace morvanta
