#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run/smtp_block_watch.h"
#include "run/verification_run.h"
#include "support/dns_server.h"
#include "support/loopback_settings.h"
#include "support/smtp_server.h"
#include "support/tcp_target.h"
#include "support/temp_resolv_conf.h"
#include "verifier/email_verifier.h"

namespace {

constexpr std::size_t kRow = SmtpBlockWatch::kUnansweredExchangers;

// One check's result as the watch sees it: 'u' unanswered at exchanger `name`, 'a'
// answered there, 's' ended before the SMTP stage.
struct Step {
  char kind;
  std::string name;
};

CheckResult result_of(const Step& step) {
  CheckResult result;
  if (step.kind == 's') return result;
  result.exchanger = step.name;
  result.exchanger_unanswered = step.kind == 'u';
  return result;
}

// `count` unanswered steps at exchangers mx<first>., mx<first + 1>., ...
std::vector<Step> unanswered(std::size_t first, std::size_t count) {
  std::vector<Step> steps;
  for (std::size_t i = first; i < first + count; ++i)
    steps.push_back({'u', "mx" + std::to_string(i) + "."});
  return steps;
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct WatchCase {
  const char* name;
  std::vector<Step> steps;
  std::optional<std::size_t> reported_at;  // the step whose record() returns true
};

void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.name; }

class SmtpBlockWatchTest : public ::testing::TestWithParam<WatchCase> {};

TEST_P(SmtpBlockWatchTest, ReportsOnceAfterARowOfDistinctUnansweredExchangers) {
  SmtpBlockWatch watch;
  std::vector<std::size_t> reports;
  for (std::size_t i = 0; i < GetParam().steps.size(); ++i)
    if (watch.record(result_of(GetParam().steps[i]))) reports.push_back(i);
  if (GetParam().reported_at) {
    EXPECT_EQ(reports, std::vector<std::size_t>{*GetParam().reported_at});
  } else {
    EXPECT_TRUE(reports.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SmtpBlockWatchTest,
    ::testing::Values(
        WatchCase{"ExactlyARow", unanswered(0, kRow), kRow - 1},
        WatchCase{"OnceOnly", unanswered(0, 3 * kRow), kRow - 1},
        WatchCase{"OneShort", unanswered(0, kRow - 1), std::nullopt},
        WatchCase{"SameExchangerCountsOnce", unanswered(0, kRow - 1) + unanswered(0, kRow - 1),
                  std::nullopt},
        WatchCase{"CaseIsNoDistinction", unanswered(0, kRow - 1) + std::vector<Step>{{'u', "MX0."}},
                  std::nullopt},
        WatchCase{
            "AnsweredEndsTheRow",
            unanswered(0, kRow - 1) + std::vector<Step>{{'a', "mx99."}} + unanswered(kRow, kRow),
            2 * kRow - 1},
        WatchCase{"EarlyEndsDoNotCount",
                  unanswered(0, kRow - 1) + std::vector<Step>{{'s', ""}} + unanswered(kRow, 1),
                  kRow}),
    [](const auto& test) { return std::string(test.param.name); });

// Port attempts as the watch sees them: toward an exchanger, answered or not.
struct Attempt {
  std::string exchanger;
  bool answered;
};

// `count` unanswered attempts toward mx<first>., mx<first + 1>., ...
std::vector<Attempt> silent_attempts(std::size_t first, std::size_t count) {
  std::vector<Attempt> attempts;
  for (std::size_t i = first; i < first + count; ++i)
    attempts.push_back({"mx" + std::to_string(i) + ".", false});
  return attempts;
}

std::vector<Attempt> operator+(std::vector<Attempt> a, const std::vector<Attempt>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct AttemptCase {
  const char* name;
  std::vector<Attempt> attempts;
  std::optional<std::size_t> reported_at;  // the attempt whose record_attempt() returns true
};

void PrintTo(const AttemptCase& c, std::ostream* os) { *os << c.name; }

class SmtpBlockAttemptTest : public ::testing::TestWithParam<AttemptCase> {};

// The first attempts toward a row of distinct exchangers tell a blocked network long
// before any check has its verdict.
TEST_P(SmtpBlockAttemptTest, ReportsOnceAfterTheFirstAttemptsOfARowWentUnanswered) {
  SmtpBlockWatch watch;
  std::vector<std::size_t> reports;
  for (std::size_t i = 0; i < GetParam().attempts.size(); ++i) {
    const Attempt& a = GetParam().attempts[i];
    if (watch.record_attempt(a.exchanger, a.answered)) reports.push_back(i);
  }
  if (GetParam().reported_at) {
    EXPECT_EQ(reports, std::vector<std::size_t>{*GetParam().reported_at});
  } else {
    EXPECT_TRUE(reports.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Attempts, SmtpBlockAttemptTest,
    ::testing::Values(
        AttemptCase{"ExactlyARow", silent_attempts(0, kRow), kRow - 1},
        AttemptCase{"OnceOnly", silent_attempts(0, 3 * kRow), kRow - 1},
        AttemptCase{"OneShort", silent_attempts(0, kRow - 1), std::nullopt},
        // The other ports of one silent exchanger, however many, are one exchanger.
        AttemptCase{"OneExchangerOnEveryPort",
                    silent_attempts(0, 1) + silent_attempts(0, 1) + silent_attempts(0, 1) +
                        silent_attempts(0, 1) + silent_attempts(1, kRow - 2),
                    std::nullopt},
        AttemptCase{"CaseIsNoDistinction",
                    silent_attempts(0, kRow - 1) + std::vector<Attempt>{{"MX0.", false}},
                    std::nullopt},
        AttemptCase{"AnAnswerBetweenEndsTheRow",
                    silent_attempts(0, kRow - 1) + std::vector<Attempt>{{"mx99.", true}} +
                        silent_attempts(kRow, kRow),
                    2 * kRow - 1},
        // An answer on a later port of an exchanger whose first port was silent.
        AttemptCase{"AnAnswerOnAnotherPortEndsTheRow",
                    silent_attempts(0, kRow - 1) + std::vector<Attempt>{{"mx0.", true}} +
                        silent_attempts(kRow, 1),
                    std::nullopt},
        // Only first attempts count: exchangers met before the answer start no new row.
        AttemptCase{"ExchangersMetBeforeStartNoRow",
                    silent_attempts(0, kRow - 1) + std::vector<Attempt>{{"mx99.", true}} +
                        silent_attempts(0, kRow - 1) + silent_attempts(kRow, 1),
                    std::nullopt}),
    [](const auto& test) { return std::string(test.param.name); });

// A run on loopback: `silent` domains whose exchangers never greet, then `good` whose
// exchangers accept every recipient; each domain has an exchanger of its own, or all share
// one when `shared` is set.
struct WorldCase {
  const char* name;
  std::size_t silent;
  std::size_t good;
  bool shared;
  bool warned;
};

void PrintTo(const WorldCase& c, std::ostream* os) { *os << c.name; }

// Counts the rows and notes how many had come when the warning came.
class BlockObserver : public RunObserver {
 public:
  void on_result(RunId, const std::string&, const CheckResult& result) override {
    std::lock_guard lock(mutex_);
    verdicts_.push_back(result.verdict);
  }
  void on_smtp_blocked(RunId, std::size_t exchangers) override {
    std::lock_guard lock(mutex_);
    warnings_.push_back(verdicts_.size());
    EXPECT_EQ(exchangers, kRow);
  }
  void on_driver_returned(RunId) override {
    std::lock_guard lock(mutex_);
    returned_ = true;
    changed_.notify_all();
  }
  bool wait_for_return() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return returned_; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Verdict> verdicts_;
  std::vector<std::size_t> warnings_;
  bool returned_ = false;
};

class SmtpBlockRunTest : public ::testing::TestWithParam<WorldCase> {};

TEST_P(SmtpBlockRunTest, WarnsOnlyWhenEveryExchangerIsSilent) {
  const WorldCase& c = GetParam();
  const TcpTarget probe;
  const TempResolvConf resolv_conf;
  DnsServer dns;
  const SmtpServer silent({SmtpScript::silent_port(), SmtpScript::silent_port()});
  const SmtpServer good({SmtpScript{}, SmtpScript{}}, "127.0.0.3", silent.ports());

  VerifierSettings settings = loopback_settings(probe.port(), resolv_conf.path());
  settings.resolvers = {{"127.0.0.1", dns.port()}};
  settings.smtp_ports = silent.ports();
  std::vector<std::string> emails;
  for (std::size_t i = 0; i < c.silent + c.good; ++i) {
    const std::string domain = "d" + std::to_string(i) + ".test";
    const std::string exchanger = c.shared ? "mx.shared.test" : "mx." + domain;
    dns.set_mx(domain, {{10, exchanger}});
    settings.exchanger_hosts[exchanger + "."] =
        i < c.silent ? silent.addresses() : std::vector<std::string>{"127.0.0.3"};
    emails.push_back("anna@" + domain);
  }

  const EmailVerifier verifier(EmailVerifier::kDefaultFromEmail, settings);
  BlockObserver observer;
  VerificationRun run(
      VerificationRun::ResultFunction(
          [&verifier](const std::string& email, std::stop_token stop, const CheckOptions& options) {
            return verifier.check(email, std::move(stop), options);
          }),
      settings, observer);
  run.set_emails_to_verify(emails);
  ASSERT_TRUE(run.start(static_cast<int>(emails.size())));
  ASSERT_TRUE(observer.wait_for_return());
  run.wait_for_driver();

  std::lock_guard lock(observer.mutex_);
  ASSERT_EQ(observer.verdicts_.size(), emails.size());
  if (c.warned) {
    ASSERT_EQ(observer.warnings_.size(), 1U);
    // From the first port attempts, before any check has its verdict.
    EXPECT_EQ(observer.warnings_.front(), 0U);
  } else {
    EXPECT_TRUE(observer.warnings_.empty());
  }
  // The warning is beside the verdicts: a silent exchanger's stay what they were.
  std::size_t timeouts = 0;
  for (const Verdict& verdict : observer.verdicts_)
    if (verdict == Verdict{true, "Valid Domain (SMTP Timeout)"}) ++timeouts;
  EXPECT_EQ(timeouts, c.silent);
}

INSTANTIATE_TEST_SUITE_P(
    Worlds, SmtpBlockRunTest,
    ::testing::Values(WorldCase{"EverySmtpPortSilent", kRow + 2, 0, false, true},
                      WorldCase{"OneSilentAmongGood", 1, kRow + 2, false, false},
                      WorldCase{"OneSilentExchangerForAll", kRow + 2, 0, true, false}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
