#include "verifier/email_verifier.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <pcre2.h>

#include "verifier/random.h"

namespace {

std::string to_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

constexpr std::array<std::string_view, 6> kRoleNames = {"support", "marketing", "help",
                                                        "billing", "enquiries", "news"};
constexpr std::string_view kGovernmentMarker = ".gov";

// "user" followed by zero or more decimal digits and nothing else.
bool is_generic_user(std::string_view lowered_local) {
  if (!lowered_local.starts_with("user")) return false;
  return std::all_of(lowered_local.begin() + 4, lowered_local.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; });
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
      on_network_wait_(std::move(on_network_wait)),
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
  const auto lo = std::chrono::duration<double>(settings_.delay_min).count();
  const auto hi = std::chrono::duration<double>(settings_.delay_max).count();
  std::this_thread::sleep_for(std::chrono::duration<double>(random_uniform(lo, hi)));

  if (!matches_pattern(email)) return {false, "Invalid Syntax"};

  const auto at = email.find('@');
  const std::string local = email.substr(0, at);
  const std::string domain = email.substr(at + 1);
  const std::string lowered_local = to_lower(local);

  if (std::find(kRoleNames.begin(), kRoleNames.end(), lowered_local) != kRoleNames.end())
    return {false, "Invalid (Role-based Address)"};
  if (is_generic_user(lowered_local)) return {false, "Invalid (Generic User Pattern)"};
  const std::string lowered_domain = to_lower(domain);
  if (lowered_local == lowered_domain.substr(0, lowered_domain.find('.')))
    return {false, "Invalid (Pattern name@name)"};
  if (lowered_domain.find(kGovernmentMarker) != std::string::npos)
    return {false, "Invalid (Government Domain)"};

  auto exchanger = resolve_mail_exchanger(domain, stop);
  if (auto* verdict = std::get_if<Verdict>(&exchanger)) return *verdict;
  return probe_mailbox(email, std::get<std::string>(exchanger), from_email, stop);
}
