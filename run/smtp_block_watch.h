#pragma once

#include <cstddef>

#include "run/exchanger_row.h"
#include "verifier/check_result.h"

// Watches the SMTP stage of a run for the sign that this network blocks outgoing mail
// connections: kUnansweredExchangers distinct exchangers in a row whose final sweep went
// unanswered on every port, while their MX lookups answered. A check that reached an
// exchanger that answered ends the row; checks that ended before the SMTP stage neither
// add to it nor end it. Thread-safe.
class SmtpBlockWatch {
 public:
  static constexpr std::size_t kUnansweredExchangers = 8;

  // Counts the check's result; returns true once per watch, for the check that completes
  // the row. Never fails but on memory.
  bool record(const CheckResult& result);

 private:
  ExchangerRow row_{kUnansweredExchangers};
};
