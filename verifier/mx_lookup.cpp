#include "verifier/email_verifier.h"

std::variant<std::string, Verdict> EmailVerifier::resolve_mail_exchanger(
    const std::string& /*domain*/, std::stop_token /*stop*/) const {
  return Verdict{false, "DNS Resolution Failed"};
}
