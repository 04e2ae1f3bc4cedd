#include "verifier/email_verifier.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <pcre2.h>

#include "utils/text/ascii.h"
#include "verifier/mx_lookup.h"
#include "verifier/random.h"
#include "verifier/smtp_probe.h"

namespace morvanta {

namespace {

constexpr std::array<std::string_view, 6> kRoleNames = {"support", "marketing", "help",
                                                        "billing", "enquiries", "news"};
constexpr std::string_view kGovernmentMarker = ".gov";

// The size limits of RFC 5321 section 4.5.3.1: a local part of at most 64 octets
// (4.5.3.1.1), a domain of at most 255 (4.5.3.1.2) and a path, the address with its angle
// brackets, of at most 256 (4.5.3.1.3). An address past them is never sent to a server.
constexpr std::size_t kMaxLocalPart = 64;
constexpr std::size_t kMaxDomain = 255;
constexpr std::size_t kMaxPath = 256;

bool within_smtp_limits(std::size_t local_size, std::size_t domain_size) {
  return local_size <= kMaxLocalPart && domain_size <= kMaxDomain &&
         local_size + 1 + domain_size + 2 <= kMaxPath;
}

// "user" followed by zero or more decimal digits and nothing else.
bool is_generic_user(std::string_view lowered_local) {
  if (!lowered_local.starts_with("user")) return false;
  return std::all_of(lowered_local.begin() + 4, lowered_local.end(),
                     [](char c) { return ascii::is_digit(c); });
}

}  // namespace

struct EmailVerifier::Pattern {
  pcre2_code* code = nullptr;
  ~Pattern() { pcre2_code_free(code); }
};

EmailVerifier::EmailVerifier(std::string from, VerifierSettings settings,
                             std::function<void()> on_network_wait)
    : from_email(std::move(from)),
      settings_(std::move(settings)),
      network_(settings_, std::move(on_network_wait)),
      pattern_(std::make_unique<Pattern>()) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pattern_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(regex.c_str()), regex.size(), 0,
                                 &error, &offset, nullptr);
  if (pattern_->code == nullptr) throw std::logic_error("address pattern does not compile");
  pcre2_jit_compile(pattern_->code, PCRE2_JIT_COMPLETE);
}

EmailVerifier::~EmailVerifier() = default;

bool EmailVerifier::matches_pattern(const std::string& text) const {
  // Match data per call keeps the compiled pattern shareable between threads.
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(pattern_->code, nullptr);
  if (data == nullptr) return false;
  // "$" also matches before a final newline; a whole-text match must end at the end.
  const int rc = pcre2_match(pattern_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                             0, 0, data, nullptr);
  bool whole = false;
  if (rc > 0) whole = pcre2_get_ovector_pointer(data)[1] == text.size();
  pcre2_match_data_free(data);
  return whole;
}

Verdict EmailVerifier::verify(const std::string& email, std::stop_token stop) const {
  return check(email, std::move(stop)).verdict;
}

CheckResult EmailVerifier::check(const std::string& email, std::stop_token stop,
                                 CheckOptions options) const {
  const auto verdict_only = [](Verdict verdict) {
    CheckResult result;
    result.verdict = std::move(verdict);
    return result;
  };
  const auto lo = std::chrono::duration<double>(settings_.delay_min).count();
  const auto hi = std::chrono::duration<double>(settings_.delay_max).count();
  std::this_thread::sleep_for(std::chrono::duration<double>(random_uniform(lo, hi)));

  // The length test comes first: it is cheap, and it keeps a huge text away from the
  // pattern. The pattern's character classes hold no "@", so a match has exactly one.
  const auto at = email.find('@');
  if (at == std::string::npos || !within_smtp_limits(at, email.size() - at - 1) ||
      !matches_pattern(email))
    return verdict_only({VerdictKind::invalid_syntax, "Invalid Syntax"});

  const std::string local = email.substr(0, at);
  const std::string domain = email.substr(at + 1);
  // Case is folded in ASCII only: under a Turkish locale std::tolower('I') is not 'i'.
  const std::string lowered_local = ascii::to_lower(local);

  if (std::find(kRoleNames.begin(), kRoleNames.end(), lowered_local) != kRoleNames.end())
    return verdict_only({VerdictKind::role_based, "Invalid (Role-based Address)"});
  if (is_generic_user(lowered_local))
    return verdict_only({VerdictKind::generic_user, "Invalid (Generic User Pattern)"});
  const std::string lowered_domain = ascii::to_lower(domain);
  if (lowered_local == lowered_domain.substr(0, lowered_domain.find('.')))
    return verdict_only({VerdictKind::name_at_name, "Invalid (Pattern name@name)"});
  if (lowered_domain.find(kGovernmentMarker) != std::string::npos)
    return verdict_only({VerdictKind::government_domain, "Invalid (Government Domain)"});

  const MxLookup::Found found = MxLookup(settings_, network_).lookup(domain, stop);
  CheckResult result;
  if (const auto* verdict = std::get_if<Verdict>(&found.result)) {
    result = verdict_only(*verdict);
  } else {
    result = SmtpProbe(settings_, network_)
                 .probe_result(email, std::get<std::string>(found.result), from_email, stop,
                               std::move(options));
  }
  result.mx_source = found.source;
  return result;
}

std::variant<std::string, Verdict> EmailVerifier::resolve_mail_exchanger(
    const std::string& domain, std::stop_token stop) const {
  return MxLookup(settings_, network_).resolve(domain, stop);
}

Verdict EmailVerifier::probe_mailbox(const std::string& email, const std::string& mx_host,
                                     const std::string& sender, std::stop_token stop) const {
  return SmtpProbe(settings_, network_).probe(email, mx_host, sender, stop);
}

bool EmailVerifier::_wait_for_internet(std::stop_token stop) const { return network_.wait(stop); }

}  // namespace morvanta
