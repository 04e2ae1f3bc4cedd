#include "verifier/email_verifier.h"

#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "support/loopback_settings.h"
#include "support/scoped_locale.h"
#include "support/tcp_target.h"
#include "support/temp_resolv_conf.h"
#include "utils/text/email_extractor.h"

namespace morvanta {

namespace {

// The locales the screening runs under: the rules fold case in ASCII whatever they say.
const char* const kLocales[] = {"C", "tr_TR.UTF-8", "de_DE.UTF-8"};

// RFC 5321 section 4.5.3.1: 64 octets of local part, 255 of domain, 256 of path.
const std::string kLocal64(64, 'a');
const std::string kLocal65 = kLocal64 + "b";
// The longest domain a one-octet local part leaves room for: 1 + 1 + 252 + 2 = 256.
const std::string kDomain252 = std::string(63, 'd') + "." + std::string(63, 'e') + "." +
                               std::string(63, 'f') + "." + std::string(56, 'g') + ".com";
const std::string kDomain256 = "hijk" + kDomain252;
// 64 + 1 + 189 octets, 256 with the brackets; one more octet of domain is past the path.
const std::string kDomain189 =
    std::string(63, 'p') + "." + std::string(63, 'q') + "." + std::string(57, 'r') + ".com";

struct ScreeningCase {
  const char* email;
  const char* message;
};

void PrintTo(const ScreeningCase& screening, std::ostream* out) { *out << screening.email; }

// The kind of each screening verdict, by its text.
VerdictKind screening_kind(const std::string& message) {
  static const std::map<std::string, VerdictKind> kinds = {
      {"Invalid Syntax", VerdictKind::invalid_syntax},
      {"Invalid (Role-based Address)", VerdictKind::role_based},
      {"Invalid (Generic User Pattern)", VerdictKind::generic_user},
      {"Invalid (Pattern name@name)", VerdictKind::name_at_name},
      {"Invalid (Government Domain)", VerdictKind::government_domain},
  };
  return kinds.at(message);
}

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
    // Upper-case I folds to i in ASCII, not to the dotless i of a Turkish locale.
    {"BILLING@shop.com", "Invalid (Role-based Address)"},
    {"MARKETING@shop.com", "Invalid (Role-based Address)"},
    {"ENQUIRIES@shop.com", "Invalid (Role-based Address)"},
    {"HELP@shop.com", "Invalid (Role-based Address)"},
    {"ivan@IVAN.com", "Invalid (Pattern name@name)"},
    {"IRIS@iris.example", "Invalid (Pattern name@name)"},
    {"USER1@shop.com", "Invalid (Generic User Pattern)"},
    {"bob@CITY.GOV.UK", "Invalid (Government Domain)"},
    // Octets above 0x7F are no letters or digits in any locale.
    {"user\xB2@shop.com", "Invalid Syntax"},
    {"\xC4\xB1van@shop.com", "Invalid Syntax"},
};

// Addresses past the limits of RFC 5321 are never sent: they end as "Invalid Syntax".
const std::string kTooLong[] = {
    kLocal65 + "@example.com",
    "anna@" + kDomain256,
    kLocal64 + "@" + kDomain189 + "x",
    "ab@" + kDomain252,
};

// A verifier whose connectivity target is down and whose checks are stopped from the
// start: a check that got past screening would wait for the network, and the stop turns
// that into VerificationCancelled instead of a verdict.
class OfflineVerifier {
 public:
  OfflineVerifier() {
    target_.set_up(false);
    stop_.request_stop();
  }

  Verdict verify(const std::string& email) const {
    return verifier_.verify(email, stop_.get_token());
  }

 private:
  TcpTarget target_;
  TempResolvConf resolv_conf_;
  EmailVerifier verifier_{EmailVerifier::kDefaultFromEmail,
                          loopback_settings(target_.port(), resolv_conf_.path())};
  std::stop_source stop_;
};

class Screening : public ::testing::TestWithParam<std::tuple<ScreeningCase, const char*>> {};

TEST_P(Screening, DecidesWithoutNetwork) {
  const auto& [screening, locale_name] = GetParam();
  ScopedLocale locale(locale_name);
  ASSERT_TRUE(locale.ok()) << locale_name;
  const OfflineVerifier offline;
  const Verdict verdict = offline.verify(screening.email);
  EXPECT_EQ(verdict, (Verdict{screening_kind(screening.message), screening.message}))
      << screening.email;
}

INSTANTIATE_TEST_SUITE_P(Rules, Screening,
                         ::testing::Combine(::testing::ValuesIn(kScreening),
                                            ::testing::ValuesIn(kLocales)));

TEST(Screening, AddressesPastTheSmtpLimitsAreInvalidSyntax) {
  const OfflineVerifier offline;
  std::vector<std::string> emails(std::begin(kTooLong), std::end(kTooLong));
  // NOLINTNEXTLINE(bugprone-string-constructor): 100 MB on purpose
  emails.push_back("anna@" + std::string(100'000'000, 'x') + ".com");
  for (const std::string& email : emails) {
    EXPECT_EQ(offline.verify(email), (Verdict{VerdictKind::invalid_syntax, "Invalid Syntax"}))
        << email.size();
  }
}

// Addresses that pass every screening rule, so they reach the network stages.
TEST(Screening, LetsOrdinaryAddressesThrough) {
  const OfflineVerifier offline;
  for (const char* locale_name : kLocales) {
    ScopedLocale locale(locale_name);
    ASSERT_TRUE(locale.ok()) << locale_name;
    for (const std::string& email : std::vector<std::string>{
             "supports@example.com", "newsletter@example.com", "users@example.com",
             "user4x@example.com", "anna@mail.anna.com", "bob@examplegov.com", "a.b@x..example.com",
             "x@GOVERN.com", "ivan@ivy.com", kLocal64 + "@example.com", "a@" + kDomain252,
             kLocal64 + "@" + kDomain189}) {
      EXPECT_THROW(offline.verify(email), VerificationCancelled)
          << email << " under " << locale_name;
    }
  }
}

TEST(Verify, EveryCheckSleepsTheRandomDelayFirst) {
  const TempResolvConf resolv_conf;
  VerifierSettings settings = loopback_settings(9, resolv_conf.path());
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
}

// The verifier's anchored pattern and the extractor take the same texts for whole
// addresses: every octet in the local part, the domain and the last label.
TEST(Verify, PatternAcceptsWhatTheExtractorFindsWhole) {
  EmailVerifier verifier;
  for (int octet = 0; octet < 256; ++octet) {
    const std::string c(1, static_cast<char>(octet));
    for (const std::string& text : {c + "@bb.cc", "a@b" + c + "b.cc", "a@bb.c" + c}) {
      const bool whole = extract_emails_from_text(text) == std::vector<std::string>{text};
      EXPECT_EQ(verifier.matches_pattern(text), whole) << "octet " << octet;
    }
  }
}

}  // namespace

}  // namespace morvanta
