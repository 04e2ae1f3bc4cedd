#pragma once

#include <cstddef>

#include "run/exchanger_row.h"
#include "run/smtp_block_watch.h"
#include "verifier/check_result.h"
#include "verifier/policy_refusal.h"

namespace morvanta {

// Watches a run for exchangers that refuse by their policy whom this watch is about: this
// computer (PolicyRefusal::client: a block list, a ban, its reputation) or the sender
// address (PolicyRefusal::sender). kRefusingExchangers distinct exchangers in a row whose
// checks met such a refusal make the sign: their mailboxes cannot be confirmed from here
// (or with this sender). A check at an exchanger that answered without that refusal ends
// the row; checks that ended before the SMTP stage, and exchangers that answered on no
// port, neither add to it nor end it. Thread-safe.
class PolicyRefusalWatch {
 public:
  // As many as make the sign of blocked mail ports.
  static constexpr std::size_t kRefusingExchangers = SmtpBlockWatch::kUnansweredExchangers;

  // Watches for refusals of `refused` (client or sender); never fails.
  explicit PolicyRefusalWatch(PolicyRefusal refused) noexcept : refused_(refused) {}

  // Counts the check's result; returns true once per watch, for the check that completes
  // the row. Never fails but on memory.
  bool record(const CheckResult& result);

  [[nodiscard]] PolicyRefusal refused() const { return refused_; }

 private:
  const PolicyRefusal refused_;
  ExchangerRow row_{kRefusingExchangers};
};

}  // namespace morvanta
