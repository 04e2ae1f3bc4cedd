/*
 * Tests how a row of domains that only the system's DNS resolver answers leads to a single report.
 * The first half works without a network: short step lists become check results, go one by one
 * into a fresh watch, and the indexes at which it reports are compared with the expected one. The
 * second half starts DNS and SMTP servers on loopback and sends real checks through a verification
 * run. An observer gathers the verdicts and warnings from the run's callbacks under its mutex, and
 * the test reads them once the driver has returned.
 */
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run/resolver_block_watch.h"
#include "run/verification_run.h"
#include "support/dns_server.h"
#include "support/loopback_settings.h"
#include "support/smtp_server.h"
#include "support/tcp_target.h"
#include "support/temp_resolv_conf.h"
#include "verifier/email_verifier.h"

namespace morvanta {

namespace {

constexpr std::size_t kRow = ResolverBlockWatch::kSystemAnsweredDomains;

// One check as the watch sees it: 'y' answered by the system's resolver after silent public
// ones, 'p' by a public resolver, 'n' no answer; at an address of domain `domain`.
struct Step {
  char kind;
  std::string domain;
};

// For 'n' neither branch applies, so mx_source keeps its default value.
CheckResult result_of(const Step& step) {
  CheckResult result;
  if (step.kind == 'y') result.mx_source = MxAnswerSource::system_fallback;
  if (step.kind == 'p') result.mx_source = MxAnswerSource::public_resolver;
  return result;
}

// The domains are distinct and numbered from `first`: by_system(9, 2) gives d9.test and d10.test.
std::vector<Step> by_system(std::size_t first, std::size_t count) {
  std::vector<Step> steps;
  for (std::size_t i = first; i < first + count; ++i)
    steps.push_back({'y', "d" + std::to_string(i) + ".test"});
  return steps;
}

// The left side is taken by value, so a chain of + extends a temporary and leaves the named lists
// unchanged.
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct WatchCase {
  const char* name;
  std::vector<Step> steps;
  // Index into `steps` of the one record() call that returns true, counted from 0; nullopt when no
  // call may.
  std::optional<std::size_t> reported_at;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.name; }

class ResolverBlockWatchTest : public ::testing::TestWithParam<WatchCase> {};

TEST_P(ResolverBlockWatchTest, ReportsOnceAfterARowOfDistinctDomains) {
  ResolverBlockWatch watch;
  std::vector<std::size_t> reports;
  for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
    const Step& step = GetParam().steps[i];
    if (watch.record("anna@" + step.domain, result_of(step))) reports.push_back(i);
  }
  if (GetParam().reported_at) {
    // Comparing the whole list checks the position and the number of reports at once: a second
    // report would make it longer.
    EXPECT_EQ(reports, std::vector<std::size_t>{*GetParam().reported_at});
  } else {
    EXPECT_TRUE(reports.empty());
  }
}

// Were kRow 3, APublicAnswerEndsTheRow would be d0, d1, x, d9, d10, d11: the public answer at
// index 2 clears the first two, and the row is full at index 5, which is 2 * 3 - 1.
// NoAnswerNeitherAddsNorEnds would be d0, d1, x, d9, full at index 3. Starting again at d9 gives
// new domains only while kRow is at most 10.
INSTANTIATE_TEST_SUITE_P(
    Rows, ResolverBlockWatchTest,
    ::testing::Values(
        WatchCase{"ExactlyARow", by_system(0, kRow), kRow - 1},
        WatchCase{"OnceOnly", by_system(0, 4 * kRow), kRow - 1},
        WatchCase{"OneShort", by_system(0, kRow - 1), std::nullopt},
        // One slow domain, asked again and again, is no sign of the network.
        WatchCase{"SameDomainCountsOnce", by_system(0, 1) + by_system(0, 1) + by_system(0, 1),
                  std::nullopt},
        WatchCase{"CaseIsNoDistinction",
                  by_system(0, kRow - 1) + std::vector<Step>{{'y', "D0.TEST"}}, std::nullopt},
        WatchCase{"APublicAnswerEndsTheRow",
                  by_system(0, kRow - 1) + std::vector<Step>{{'p', "x.test"}} + by_system(9, kRow),
                  2 * kRow - 1},
        WatchCase{"NoAnswerNeitherAddsNorEnds",
                  by_system(0, kRow - 1) + std::vector<Step>{{'n', "x.test"}} + by_system(9, 1),
                  kRow}),
    [](const auto& test) { return std::string(test.param.name); });

// Notes the verdicts and when the warning came.
class WarningObserver : public RunObserver {
 public:
  void on_result(RunId, const std::string& email, const CheckResult& result) override {
    std::lock_guard lock(mutex_);
    verdicts_[email] = result.verdict;
  }
  void on_resolvers_blocked(RunId, std::size_t domains) override {
    std::lock_guard lock(mutex_);
    // Stores how many addresses had a verdict at this moment, so the test can tell whether the
    // warning came too early.
    warnings_.push_back(verdicts_.size());
    EXPECT_EQ(domains, kRow);
  }
  void on_driver_returned(RunId) override {
    std::lock_guard lock(mutex_);
    returned_ = true;
    changed_.notify_all();
  }
  bool wait_for_return() {
    std::unique_lock lock(mutex_);
    // The predicate also covers a return that came before this wait began. The time limit turns a
    // hang into a failed assertion.
    return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return returned_; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Verdict> verdicts_;
  std::vector<std::size_t> warnings_;
  bool returned_ = false;
};

// A run whose public resolvers are silent (or, with `one_public_answers`, one of them
// answers) while the system's resolver knows every domain: the verdicts are the
// exchanger's, and the run says once that the system's resolver is used.
struct WorldCase {
  const char* name;
  bool one_public_answers;
  bool warned;
};

void PrintTo(const WorldCase& c, std::ostream* os) { *os << c.name; }

class ResolverBlockRunTest : public ::testing::TestWithParam<WorldCase> {};

TEST_P(ResolverBlockRunTest, UsesTheSystemResolverAndSaysSoOnce) {
  const WorldCase& c = GetParam();
  // Keep this at or above kRow, so that these domains alone can fill a row.
  constexpr std::size_t kDomains = 8;
  // The servers are declared before the verifier, the observer and the run, so they are destroyed
  // after them and outlive every check.
  const TcpTarget probe;
  DnsServer silent_a;
  DnsServer silent_b;
  DnsServer answering;
  DnsServer system;
  const TempResolvConf resolv_conf(system.port());
  SmtpScript script;
  // Every recipient is refused except the one listed by address, so a Valid verdict shows that
  // this very address reached the exchanger.
  script.rcpt = SmtpAnswer::reply(550, "no such user");
  script.rcpt_by_address["valid@d0.test"] = SmtpAnswer::reply(250);
  const SmtpServer smtp({script});

  VerifierSettings settings = loopback_settings(probe.port(), resolv_conf.path());
  // One pass over both silent servers in turn takes about 200 of the 1000 milliseconds.
  settings.dns_server_timeout = std::chrono::milliseconds(100);
  settings.dns_lifetime = std::chrono::milliseconds(1000);
  settings.resolvers = {{"127.0.0.1", silent_a.port()}, {"127.0.0.1", silent_b.port()}};
  if (c.one_public_answers) settings.resolvers.push_back({"127.0.0.1", answering.port()});
  settings.smtp_ports = smtp.ports();
  std::vector<std::string> emails = {"valid@d0.test", "anna@gone.test"};
  // Both servers that can answer deny this domain, so its verdict is the same in either world.
  system.set_rcode("gone.test", Rcode::NxDomain);
  answering.set_rcode("gone.test", Rcode::NxDomain);
  for (std::size_t i = 0; i < kDomains; ++i) {
    const std::string domain = "d" + std::to_string(i) + ".test";
    silent_a.set_silent(domain);
    silent_b.set_silent(domain);
    system.set_mx(domain, {{10, "mx." + domain}});
    answering.set_mx(domain, {{10, "mx." + domain}});
    // The key ends in a dot, as in "mx.d0.test.", although the MX record above is set without one.
    settings.exchanger_hosts["mx." + domain + "."] = smtp.addresses();
    if (i > 0) emails.push_back("anna@" + domain);
  }
  silent_a.set_silent("gone.test");
  silent_b.set_silent("gone.test");

  const EmailVerifier verifier(EmailVerifier::kDefaultFromEmail, settings);
  WarningObserver observer;
  VerificationRun run(
      VerificationRun::ResultFunction(
          [&verifier](const std::string& email, std::stop_token stop, const CheckOptions& options) {
            return verifier.check(email, std::move(stop), options);
          }),
      settings, observer);
  ASSERT_TRUE(run.set_emails_to_verify(emails));
  ASSERT_TRUE(run.start(static_cast<int>(emails.size())));
  ASSERT_TRUE(observer.wait_for_return());
  run.wait_for_driver();

  std::lock_guard lock(observer.mutex_);
  ASSERT_EQ(observer.verdicts_.size(), emails.size());
  for (const auto& [email, verdict] : observer.verdicts_) {
    Verdict expected{VerdictKind::user_not_found, "User Not Found"};
    if (email == "valid@d0.test") expected = {VerdictKind::valid, "Valid"};
    if (email == "anna@gone.test") expected = {VerdictKind::domain_missing, "Domain/MX Missing"};
    EXPECT_EQ(verdict, expected) << email;
  }
  if (c.warned) {
    ASSERT_EQ(observer.warnings_.size(), 1U);
    // A lower bound, not an exact count: with one worker per address, further verdicts may arrive
    // before the warning does.
    EXPECT_GE(observer.warnings_.front(), kRow);
  } else {
    EXPECT_TRUE(observer.warnings_.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Worlds, ResolverBlockRunTest,
                         ::testing::Values(WorldCase{"EveryPublicResolverSilent", false, true},
                                           WorldCase{"OnePublicResolverAnswers", true, false}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace

}  // namespace morvanta
