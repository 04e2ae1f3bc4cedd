#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <variant>

#include "utils/text/address_pattern.h"
#include "verifier/check_result.h"
#include "verifier/connectivity_wait.h"
#include "verifier/settings.h"
#include "verifier/verdict.h"
#include "verifier/verification_cancelled.h"

namespace morvanta {

// Judges one address without sending mail: screening rules, then the MX lookup
// (verifier/mx_lookup.h) and the SMTP probe (verifier/smtp_probe.h), which wait out
// losses of connectivity (verifier/connectivity_wait.h). Immutable after construction;
// verify() may be called from many threads at once.
class EmailVerifier {
 public:
  // An address at a domain reserved for documentation, which receives no mail.
  static constexpr const char* kDefaultFromEmail = "verify@example.com";

  // on_network_wait, when given, is called (from the checking thread) each time a check
  // starts waiting for connectivity to return.
  explicit EmailVerifier(std::string from_email = kDefaultFromEmail, VerifierSettings settings = {},
                         std::function<void()> on_network_wait = {});
  ~EmailVerifier();
  EmailVerifier(const EmailVerifier&) = delete;
  EmailVerifier& operator=(const EmailVerifier&) = delete;

  // Returns the verdict for one address. Blocks for the whole check. Throws
  // VerificationCancelled only when `stop` is requested while the check waits (for the
  // network, or for a resource this computer lacks), and LocalResourceError when this
  // computer lacks descriptors, local ports, buffers or memory for longer than a check
  // waits for them (LocalFailureWait::kBudget); every other failure becomes a verdict.
  [[nodiscard]] Verdict verify(const std::string& email, std::stop_token stop = {}) const;

  // Returns the verdict that verify() gives, with what the check learned beside it: the
  // exchanger, whether it went unanswered on every port, and, when `options` ask,
  // whether it accepts any recipient (SmtpProbe::probe_result). Throws as verify().
  [[nodiscard]] CheckResult check(const std::string& email, std::stop_token stop = {},
                                  CheckOptions options = {}) const;

  // Returns the exchanger's host name (absolute, with its trailing dot) or a final
  // verdict: MxLookup::resolve with this verifier's settings and network wait.
  [[nodiscard]] std::variant<std::string, Verdict> resolve_mail_exchanger(
      const std::string& domain, std::stop_token stop = {}) const;

  // Returns the verdict of the SMTP dialogues with `mx_host` about `email`:
  // SmtpProbe::probe with this verifier's settings and network wait; throws as verify().
  [[nodiscard]] Verdict probe_mailbox(const std::string& email, const std::string& mx_host,
                                      const std::string& sender, std::stop_token stop = {}) const;

  // Returns false when the network is up at once, true after having waited for it to come
  // back (ConnectivityWait::wait). Throws VerificationCancelled when `stop` is requested
  // during the wait.
  [[nodiscard]] bool _wait_for_internet(std::stop_token stop = {}) const;

  // Returns true when the whole text matches the address pattern.
  [[nodiscard]] bool matches_pattern(const std::string& text) const;

  [[nodiscard]] const VerifierSettings& settings() const { return settings_; }

  const std::string from_email;
  // The address pattern, anchored to match the whole text.
  const std::string regex = "^" + std::string(address_pattern::kPcre2Pattern) + "$";

 private:
  struct Pattern;
  VerifierSettings settings_;
  ConnectivityWait network_;  // probes settings_.probe; calls on_network_wait
  std::unique_ptr<Pattern> pattern_;
};

}  // namespace morvanta
