#include "verifier/email_verifier.h"

Verdict EmailVerifier::probe_mailbox(const std::string& /*email*/, const std::string& /*mx_host*/,
                                     const std::string& /*sender*/, std::stop_token /*stop*/) const {
  return Verdict{false, "SMTP Connection Failed"};
}
