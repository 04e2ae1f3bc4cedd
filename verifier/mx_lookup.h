#pragma once

#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "verifier/check_result.h"
#include "verifier/connectivity_wait.h"
#include "verifier/dns_reply.h"
#include "verifier/settings.h"
#include "verifier/verdict.h"

namespace morvanta {

// The mail-exchanger stage of a check: asks the resolvers of the settings for a domain's
// MX records, in passes of a fresh random order, falls back once per pass on the system's
// resolver configuration when they cannot be asked at all or none of them answered (as on
// a network that lets DNS through only toward its own resolver), and waits out losses of
// connectivity through `network`. Holds references only; both must outlive it.
class MxLookup {
 public:
  MxLookup(const VerifierSettings& settings, const ConnectivityWait& network)
      : settings_(settings), network_(network) {}

  // What a lookup found, and how.
  struct Found {
    std::variant<std::string, Verdict> result;  // as resolve() returns it
    // Where the answer that stands came from; none for "DNS Resolution Failed", and for
    // the system's answer after a query that could not be made at all (a name no query
    // can carry), which tells nothing about the network.
    MxAnswerSource source = MxAnswerSource::none;
  };

  // Returns what resolve() returns, with how it was found. Throws as resolve().
  [[nodiscard]] Found lookup(const std::string& domain, const std::stop_token& stop = {}) const;

  // Returns the exchanger's host name (absolute, with its trailing dot) or a final verdict:
  // "Domain/MX Missing" for a domain without one or with the null MX (is_null_mx), "DNS Resolution
  // Failed" once settings.max_retries + 1 passes found no answer. A pass that this computer could
  // not make (no descriptor, port or memory) is repeated, uncounted, after a pause. Throws
  // VerificationCancelled when `stop` is requested during a wait, and LocalResourceError
  // when the lack outlasts LocalFailureWait::kBudget.
  [[nodiscard]] std::variant<std::string, Verdict> resolve(const std::string& domain,
                                                           const std::stop_token& stop = {}) const;

 private:
  const VerifierSettings& settings_;
  const ConnectivityWait& network_;
};

// Returns true for the null MX of RFC 7505 (section 3): a single record of preference 0
// whose exchange is the root ("."), by which a domain says that it accepts no mail at all.
// A root record beside others is no null MX.
bool is_null_mx(const std::vector<MxRecord>& records);

// Returns the record of lowest preference (RFC 5321 section 5.1: lower is more preferred),
// the first in answer order among equals. `records` must not be empty.
const MxRecord& choose_exchanger(const std::vector<MxRecord>& records);

}  // namespace morvanta
