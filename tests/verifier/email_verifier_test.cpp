#include "verifier/email_verifier.h"

#include <chrono>

#include <gtest/gtest.h>

#include "support/loopback_settings.h"
#include "support/tcp_target.h"

namespace {

struct ScreeningCase {
  const char* email;
  const char* message;
};

// Addresses that screening alone decides; none of them reaches the network.
const ScreeningCase kScreening[] = {
    {"not-an-address", "Invalid Syntax"},
    {"anna@example.c", "Invalid Syntax"},  // one-letter last label
    {"anna@@example.com", "Invalid Syntax"},
    {"an na@example.com", "Invalid Syntax"},
    {"anna@example.com\n", "Invalid Syntax"},  // "$" must not accept a final newline
    {"anna@example.com\r\nrcpt TO:<x@y.zz>", "Invalid Syntax"},
    {"", "Invalid Syntax"},
    {"Support@example.com", "Invalid (Role-based Address)"},
    {"NEWS@example.com", "Invalid (Role-based Address)"},
    {"enquiries@example.com", "Invalid (Role-based Address)"},
    {"support@support.com", "Invalid (Role-based Address)"},  // the earlier rule wins
    {"user@example.com", "Invalid (Generic User Pattern)"},
    {"USER@example.com", "Invalid (Generic User Pattern)"},
    {"User42@example.com", "Invalid (Generic User Pattern)"},
    {"anna@ANNA.example.com", "Invalid (Pattern name@name)"},
    {"Anna@anna.com", "Invalid (Pattern name@name)"},
    {"bob@mail.gov", "Invalid (Government Domain)"},
    {"bob@city.gov.uk", "Invalid (Government Domain)"},
    {"bob@mail.govt.nz", "Invalid (Government Domain)"},
    {"bob@EXAMPLE.GOV", "Invalid (Government Domain)"},
};

class Screening : public ::testing::TestWithParam<ScreeningCase> {};

TEST_P(Screening, DecidesWithoutNetwork) {
  // The probe target is down: a check that got past screening would wait for the network,
  // and the stop token would turn that into an exception instead of a verdict.
  TcpTarget target;
  target.set_up(false);
  EmailVerifier verifier(EmailVerifier::kDefaultFromEmail,
                         loopback_settings(target.port(), write_resolv_conf(0)));
  std::stop_source stop;
  stop.request_stop();
  const Verdict verdict = verifier.verify(GetParam().email, stop.get_token());
  EXPECT_EQ(verdict, (Verdict{false, GetParam().message})) << GetParam().email;
}

INSTANTIATE_TEST_SUITE_P(Rules, Screening, ::testing::ValuesIn(kScreening));

// Addresses that pass every screening rule, so they reach the network stages.
TEST(Screening, LetsOrdinaryAddressesThrough) {
  TcpTarget target;
  target.set_up(false);
  EmailVerifier verifier(EmailVerifier::kDefaultFromEmail,
                         loopback_settings(target.port(), write_resolv_conf(0)));
  std::stop_source stop;
  stop.request_stop();
  for (const char* email :
       {"supports@example.com", "newsletter@example.com", "users@example.com", "user4x@example.com",
        "anna@mail.anna.com", "bob@examplegov.com", "a.b@x..example.com", "x@GOVERN.com"}) {
    EXPECT_THROW(verifier.verify(email, stop.get_token()), VerificationCancelled) << email;
  }
}

TEST(Verify, EveryCheckSleepsTheRandomDelayFirst) {
  VerifierSettings settings = loopback_settings(9, write_resolv_conf(0));
  settings.delay_min = std::chrono::milliseconds(50);
  settings.delay_max = std::chrono::milliseconds(60);
  EmailVerifier verifier(EmailVerifier::kDefaultFromEmail, settings);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(verifier.verify("not-an-address").message, "Invalid Syntax");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST(Verify, DefaultSenderIsAtADocumentationDomain) {
  EmailVerifier verifier;
  EXPECT_TRUE(verifier.matches_pattern(verifier.from_email));
  EXPECT_TRUE(verifier.from_email.ends_with("@example.com"));
  EXPECT_EQ(verifier.regex, "^[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}$");
}

}  // namespace
