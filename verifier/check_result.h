#pragma once

#include <functional>
#include <optional>
#include <string>

#include "verifier/policy_refusal.h"
#include "verifier/verdict.h"

namespace morvanta {

// Where the answer of a check's MX lookup came from.
enum class MxAnswerSource {
  none,             // no answer: the check ended before the lookup, or the lookup failed
  public_resolver,  // one of the public resolvers
  // The system's resolver configuration, after a pass in which no public resolver replied
  // at all (each timed out or could not be reached).
  system_fallback,
};

class ExchangerSessions;
class ProxyRotation;
struct ProxySettings;

// What a check asks beyond the verdict, and what it shares with the other checks of a run.
struct CheckOptions {
  // After the address's RCPT was accepted, ask the exchanger about a random local part at
  // the same domain in the same dialogue, to learn whether it accepts any recipient.
  bool catch_all = false;
  // The sessions that the run holds at each exchanger, whose limits the check keeps to;
  // null outside a run: no limit, and no exchanger asks to come back later.
  ExchangerSessions* sessions = nullptr;
  // The proxies that the run's dialogues take in turn; null outside a run, where the
  // check takes the settings' proxies in turn alone.
  ProxyRotation* proxies = nullptr;
  // When set, told on the checking thread when a proxy fails and begins to rest (once per
  // rest, whichever check met the failure), with the reason (ProxyError::reason).
  std::function<void(const ProxySettings& proxy, const std::string& reason)> on_proxy_failure;
  // When set, told on the checking thread when a check begins to wait because every proxy
  // rests.
  std::function<void()> on_proxy_wait;
  // When set, told on the checking thread after each port attempt of the SMTP stage: the
  // exchanger (as CheckResult::exchanger names it) and whether anything answered on the
  // port; false when the attempt timed out, was refused or found no route. An attempt
  // that failed for a lack on this computer is repeated and told only once it is made.
  std::function<void(const std::string& exchanger, bool answered)> on_port_attempt;
};

// The verdict of one check and what the check learned beside it; nothing of it but the
// verdict is ever shown as the address's verdict.
struct CheckResult {
  Verdict verdict;
  // The exchanger that the SMTP stage talked to (absolute, with its trailing dot); absent
  // when the check ended before it: by the screening rules or the MX lookup.
  std::optional<std::string> exchanger;
  // Every port attempt of the final sweep timed out, was refused or found no route.
  bool exchanger_unanswered = false;
  // Where the MX lookup's answer that stands came from.
  MxAnswerSource mx_source = MxAnswerSource::none;
  // Whom the exchanger refused by its policy: in the dialogue whose RCPT reply decided the
  // verdict, or, when none decided, in the final sweep (the last such refusal). A refused
  // RCPT decides nothing; a refused MAIL or greeting leaves the verdict as it is.
  PolicyRefusal refusal = PolicyRefusal::none;
  // With CheckOptions::catch_all: whether the exchanger accepted the random recipient
  // too (false also when it refused the address itself); absent when not asked or when no
  // dialogue told.
  std::optional<bool> catch_all;
};

}  // namespace morvanta
