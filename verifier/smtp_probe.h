#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <stop_token>
#include <string>

#include "verifier/check_result.h"
#include "verifier/connectivity_wait.h"
#include "verifier/settings.h"
#include "verifier/smtp_reply_parser.h"
#include "verifier/verdict.h"

namespace morvanta {

// The SMTP stage of a check: sweeps over the settings' ports in a fresh random order, on
// each an SMTP dialogue with the exchanger up to RCPT and QUIT, until a reply to RCPT
// decides; at most settings.max_retries + 1 counted sweeps. Waits out losses of
// connectivity through `network`. Holds references only; both must outlive it.
class SmtpProbe {
 public:
  SmtpProbe(const VerifierSettings& settings, const ConnectivityWait& network)
      : settings_(settings), network_(network) {}

  // Returns the verdict of the dialogues with `mx_host` about `email`, sent as from
  // `sender`: classify_rcpt of the first reply to RCPT that a whole dialogue gave, else
  // undecided_verdict of the last sweep's last failure; the exchanger's addresses are
  // looked up once, and the whole stage ends within smtp_stage_budget(settings), when the
  // sweep under way is the last. An address or sender holding a
  // control character is "Invalid Syntax" before any connection. A port attempt that
  // fails for a lack on this computer is repeated, uncounted, after a pause. Throws
  // VerificationCancelled when `stop` is requested during a wait, and LocalResourceError
  // when the lack outlasts LocalFailureWait::kBudget.
  [[nodiscard]] Verdict probe(const std::string& email, const std::string& mx_host,
                              const std::string& sender, const std::stop_token& stop = {}) const;

  // Returns what probe() returns as the verdict of a CheckResult whose exchanger is
  // `mx_host`, with whether the final sweep went unanswered on every port and, when
  // `options` ask, whether the exchanger accepts any recipient. Asking changes no verdict:
  // a failure of that second RCPT leaves the first reply's verdict and no catch-all
  // answer. Throws as probe().
  [[nodiscard]] CheckResult probe_result(const std::string& email, const std::string& mx_host,
                                         const std::string& sender,
                                         const std::stop_token& stop = {},
                                         CheckOptions options = {}) const;

 private:
  const VerifierSettings& settings_;
  const ConnectivityWait& network_;
};

// Returns the verdict for the code of the reply to RCPT (RFC 5321 section 4.2): 250 is
// "Valid", 550 "User Not Found", a transient 4yz (section 4.2.1: greylisting, a full
// mailbox) "Valid (Soft Bounce/Greylisted: {code})", every other code
// "SMTP Response: {code}" and invalid.
Verdict classify_rcpt(int code);

// Returns what a reply to RCPT tells of whether the exchanger accepts any recipient: true
// for a positive completion (2yz); false for a refusal of the mailbox itself (550
// unavailable, 551 not local, 553 name not allowed; RFC 5321 section 4.2.3), unless it
// refuses by policy; nothing for every other reply (a transient 4yz such as 451 or 452 too
// many recipients, 503 bad sequence, a policy refusal), which tells nothing of the
// mailbox. Pure.
std::optional<bool> catch_all_answer(const SmtpReply& reply);

// How a port attempt failed, for the verdict of a probe that no reply to RCPT decided.
enum class PortFailureKind {
  error,           // any failure but these two
  timeout,         // a deadline: its error code is a timeout (is_timeout)
  policy_refusal,  // a RCPT refused by the exchanger's policy (rcpt_policy_refusal)
};

// The failure of one port attempt: its kind and the text that the user sees.
struct PortFailure {
  PortFailureKind kind = PortFailureKind::error;
  std::string text;

  friend bool operator==(const PortFailure&, const PortFailure&) = default;
};

// Returns the failure of a port attempt that `error` ended. Its kind is read from the
// error code alone (SmtpError::code, std::system_error::code), a timeout when is_timeout
// says so; its text is the client's own English (SmtpError's what(), net_error_text of a
// std::system_error's code, "SMTP client failure" for anything else), never the system's
// translated message. Pure.
PortFailure port_failure(const std::exception& error);

// Returns the verdict of a probe whose sweeps all ended without a reply to RCPT, given the
// last failure of its last sweep, by the failure's kind: none is "SMTP Connection Failed";
// a timeout "Valid Domain (SMTP Timeout)"; a refusal by policy or any other failure
// "Valid Domain (SMTP Error: {text})".
Verdict undecided_verdict(const std::optional<PortFailure>& last_failure);

// Returns a recipient at the domain of `email` (the text after its last "@") whose local
// part is kCatchAllLocalLength random lower-case letters and digits: one that no mailbox
// has, so that accepting it tells of a domain that accepts every recipient.
std::string catch_all_probe_address(const std::string& email);

inline constexpr std::size_t kCatchAllLocalLength = 24;

}  // namespace morvanta
