#include "verifier/smtp_stage_budget.h"

#include <algorithm>

#include "verifier/smtp_client.h"

namespace morvanta {

namespace {

// The replies of the one dialogue that decides: the greeting, HELO, MAIL, RCPT, the
// catch-all question's second RCPT and QUIT (RFC 5321 section 3.3).
constexpr int kDecisiveReplies = 6;
// Besides the replies: the exchanger's lookup and the decisive dialogue's connection.
constexpr int kLookupAndConnection = 2;

}  // namespace

std::chrono::milliseconds smtp_stage_budget(const VerifierSettings& settings) {
  if (settings.smtp_stage_budget) return *settings.smtp_stage_budget;
  const auto sweeps = static_cast<long long>(std::max(settings.max_retries, 0)) + 1;
  const auto ports = static_cast<long long>(std::max<std::size_t>(settings.smtp_ports.size(), 1));
  const long long timeouts = sweeps * ports - 1 + kLookupAndConnection + kDecisiveReplies;
  return settings.smtp_timeout * timeouts +
         std::min(settings.smtp_timeout, SmtpClient::kServerCloseWait);
}

void SmtpStageBudget::begin_sweep(Clock::time_point now) {
  resume(now);
  left_at_sweep_start_ = left_;
}

void SmtpStageBudget::pause(Clock::time_point now) {
  if (!counting_) return;
  left_ -= std::min(left_, now - since_);
  counting_ = false;
}

void SmtpStageBudget::resume(Clock::time_point now) {
  if (counting_) return;
  since_ = now;
  counting_ = true;
}

void SmtpStageBudget::void_sweep() {
  counting_ = false;
  left_ = left_at_sweep_start_;
}

void SmtpStageBudget::give_back(Clock::duration time) { left_ += time; }

SmtpStageBudget::Clock::time_point SmtpStageBudget::deadline() const {
  return (counting_ ? since_ : Clock::now()) + left_;
}

bool SmtpStageBudget::spent(Clock::time_point now) const {
  return counting_ ? now >= since_ + left_ : left_ <= Clock::duration::zero();
}

}  // namespace morvanta
