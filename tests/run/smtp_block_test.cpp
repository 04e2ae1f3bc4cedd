#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "run/policy_refusal_watch.h"
#include "run/smtp_block_watch.h"
#include "run/verification_run.h"
#include "support/dns_server.h"
#include "support/loopback_settings.h"
#include "support/smtp_server.h"
#include "support/tcp_target.h"
#include "support/temp_resolv_conf.h"
#include "verifier/email_verifier.h"

namespace morvanta {

namespace {

constexpr std::size_t kRow = SmtpBlockWatch::kUnansweredExchangers;

// One check's result as the watches see it: 'u' unanswered at exchanger `name`, 'a'
// answered there, 'c' refused this computer there, 'r' refused the sender there, 's' ended
// before the SMTP stage.
struct Step {
  char kind;
  std::string name;
};

CheckResult result_of(const Step& step) {
  CheckResult result;
  if (step.kind == 's') return result;
  result.exchanger = step.name;
  result.exchanger_unanswered = step.kind == 'u';
  if (step.kind == 'c') result.refusal = PolicyRefusal::client;
  if (step.kind == 'r') result.refusal = PolicyRefusal::sender;
  return result;
}

// `count` steps of `kind` at exchangers mx<first>., mx<first + 1>., ...
std::vector<Step> steps(char kind, std::size_t first, std::size_t count) {
  std::vector<Step> out;
  for (std::size_t i = first; i < first + count; ++i)
    out.push_back({kind, "mx" + std::to_string(i) + "."});
  return out;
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
class PolicyRefusalWatchTest : public ::testing::TestWithParam<WatchCase> {};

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

// The client watch over the same kinds of row: only refusals of this computer add to it,
// any other answer ends it, and exchangers that did not answer leave it as it is.
TEST_P(PolicyRefusalWatchTest, ReportsOnceAfterARowOfDistinctRefusingExchangers) {
  PolicyRefusalWatch client(PolicyRefusal::client);
  PolicyRefusalWatch sender(PolicyRefusal::sender);
  std::vector<std::size_t> reports;
  for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
    const CheckResult result = result_of(GetParam().steps[i]);
    if (client.record(result)) reports.push_back(i);
    // A row of refusals of this computer is no row of refused senders.
    EXPECT_FALSE(sender.record(result)) << i;
  }
  if (GetParam().reported_at) {
    EXPECT_EQ(reports, std::vector<std::size_t>{*GetParam().reported_at});
  } else {
    EXPECT_TRUE(reports.empty());
  }
}

constexpr std::size_t kRefusalRow = PolicyRefusalWatch::kRefusingExchangers;

INSTANTIATE_TEST_SUITE_P(
    Rows, PolicyRefusalWatchTest,
    ::testing::Values(WatchCase{"ExactlyARow", steps('c', 0, kRefusalRow), kRefusalRow - 1},
                      WatchCase{"OnceOnly", steps('c', 0, 3 * kRefusalRow), kRefusalRow - 1},
                      WatchCase{"OneShort", steps('c', 0, kRefusalRow - 1), std::nullopt},
                      WatchCase{"SameExchangerCountsOnce",
                                steps('c', 0, kRefusalRow - 1) + steps('c', 0, kRefusalRow - 1),
                                std::nullopt},
                      WatchCase{"AnsweredEndsTheRow",
                                steps('c', 0, kRefusalRow - 1) + steps('a', 99, 1) +
                                    steps('c', kRefusalRow, kRefusalRow),
                                2 * kRefusalRow - 1},
                      WatchCase{"RefusedSenderEndsTheRow",
                                steps('c', 0, kRefusalRow - 1) + steps('r', 99, 1) +
                                    steps('c', kRefusalRow, kRefusalRow - 1),
                                std::nullopt},
                      WatchCase{"UnansweredAndEarlyEndsLeaveTheRow",
                                steps('c', 0, kRefusalRow - 2) + steps('u', 99, 3) +
                                    std::vector<Step>{{'s', ""}} + steps('c', kRefusalRow, 2),
                                kRefusalRow + 3}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(PolicyRefusalWatch, SenderRowOfItsOwn) {
  PolicyRefusalWatch sender(PolicyRefusal::sender);
  std::vector<std::size_t> reports;
  const auto row = steps('r', 0, kRefusalRow - 1) + steps('c', 50, 1) + steps('r', 100, 1);
  for (std::size_t i = 0; i < row.size(); ++i)
    if (sender.record(result_of(row[i]))) reports.push_back(i);
  EXPECT_TRUE(reports.empty());
  const auto full = steps('r', 200, kRefusalRow);
  for (std::size_t i = 0; i < full.size(); ++i)
    if (sender.record(result_of(full[i]))) reports.push_back(i);
  // The last refused sender before them began the row that these complete.
  EXPECT_EQ(reports, std::vector<std::size_t>{kRefusalRow - 2});
}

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
  void on_policy_refusals(RunId, PolicyRefusal refused, std::size_t exchangers) override {
    std::lock_guard lock(mutex_);
    refusals_.emplace_back(refused, verdicts_.size());
    EXPECT_EQ(exchangers, PolicyRefusalWatch::kRefusingExchangers);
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
  std::vector<std::pair<PolicyRefusal, std::size_t>> refusals_;  // with the rows by then
  bool returned_ = false;
};

// Domains d0.test, d1.test, ...: the first `first` with exchangers at `first_server`'s
// addresses (one exchanger for all of them when `shared`), the next `good` at 127.0.0.3,
// where an exchanger on the same ports accepts everyone.
class RunWorld {
 public:
  RunWorld(const SmtpServer& first_server, std::size_t first, std::size_t good, bool shared = false)
      : good_({SmtpScript{}, SmtpScript{}}, "127.0.0.3", first_server.ports()) {
    settings_ = loopback_settings(probe_.port(), resolv_conf_.path());
    settings_.resolvers = {{"127.0.0.1", dns_.port()}};
    settings_.smtp_ports = first_server.ports();
    for (std::size_t i = 0; i < first + good; ++i) {
      const std::string domain = "d" + std::to_string(i) + ".test";
      const std::string exchanger = shared && i < first ? "mx.shared.test" : "mx." + domain;
      dns_.set_mx(domain, {{10, exchanger}});
      settings_.exchanger_hosts[exchanger + "."] =
          i < first ? first_server.addresses() : std::vector<std::string>{"127.0.0.3"};
      emails_.push_back("anna@" + domain);
    }
  }

  // Checks every address with `workers` workers through a real EmailVerifier, reporting
  // to `observer`; returns false when the run did not end in time.
  bool run(BlockObserver& observer, int workers) const {
    const EmailVerifier verifier(EmailVerifier::kDefaultFromEmail, settings_);
    VerificationRun run(
        VerificationRun::ResultFunction([&verifier](const std::string& email, std::stop_token stop,
                                                    const CheckOptions& options) {
          return verifier.check(email, std::move(stop), options);
        }),
        settings_, observer);
    if (!run.set_emails_to_verify(emails_) || !run.start(workers)) return false;
    const bool ended = observer.wait_for_return();
    run.wait_for_driver();
    return ended;
  }

  const std::vector<std::string>& emails() const { return emails_; }

 private:
  const TcpTarget probe_;
  const TempResolvConf resolv_conf_;
  DnsServer dns_;
  const SmtpServer good_;
  VerifierSettings settings_;
  std::vector<std::string> emails_;
};

class SmtpBlockRunTest : public ::testing::TestWithParam<WorldCase> {};

TEST_P(SmtpBlockRunTest, WarnsOnlyWhenEveryExchangerIsSilent) {
  const WorldCase& c = GetParam();
  const SmtpServer silent({SmtpScript::silent_port(), SmtpScript::silent_port()});
  const RunWorld world(silent, c.silent, c.good, c.shared);
  const auto& emails = world.emails();
  BlockObserver observer;
  ASSERT_TRUE(world.run(observer, static_cast<int>(emails.size())));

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
    if (verdict == Verdict{VerdictKind::smtp_timeout, "Valid Domain (SMTP Timeout)"}) ++timeouts;
  EXPECT_EQ(timeouts, c.silent);
}

INSTANTIATE_TEST_SUITE_P(
    Worlds, SmtpBlockRunTest,
    ::testing::Values(WorldCase{"EverySmtpPortSilent", kRow + 2, 0, false, true},
                      WorldCase{"OneSilentAmongGood", 1, kRow + 2, false, false},
                      WorldCase{"OneSilentExchangerForAll", kRow + 2, 0, true, false}),
    [](const auto& test) { return std::string(test.param.name); });

// A run on loopback whose exchangers, one per domain, refuse this computer at RCPT, or
// the sender at MAIL, or accept: the warning of each kind comes once, after a row of
// distinct exchangers, and the verdicts stay what the rules give.
struct RefusalWorld {
  const char* name;
  std::size_t refusing;  // domains whose exchanger refuses
  bool sender;           // refuses the sender at MAIL, else this computer at RCPT
  std::size_t good;      // then domains whose exchanger accepts
  bool warned;
};

void PrintTo(const RefusalWorld& c, std::ostream* os) { *os << c.name; }

class PolicyRefusalRunTest : public ::testing::TestWithParam<RefusalWorld> {};

TEST_P(PolicyRefusalRunTest, WarnsOnceOfTheRefusingKind) {
  const RefusalWorld& c = GetParam();
  SmtpScript refusing;
  if (c.sender) {
    refusing.mail = SmtpAnswer::reply(
        550, "5.1.8 <verify@example.com>: Sender address rejected: Domain not found");
    refusing.rcpt = SmtpAnswer::reply(503, "5.5.1 Error: need MAIL command");
  } else {
    refusing.rcpt = SmtpAnswer::reply(
        550, "5.7.1 Service unavailable; Client host [127.0.0.1] blocked using zen.spamhaus.org");
  }
  const SmtpServer refuser({refusing, refusing}, SmtpServer::Family::ipv4_only);
  const RunWorld world(refuser, c.refusing, c.good);
  const auto& emails = world.emails();
  BlockObserver observer;
  // One worker: the rows come in the list's order, so the good ones end no row early.
  ASSERT_TRUE(world.run(observer, 1));

  std::lock_guard lock(observer.mutex_);
  ASSERT_EQ(observer.verdicts_.size(), emails.size());
  if (c.warned) {
    ASSERT_EQ(observer.refusals_.size(), 1U);
    EXPECT_EQ(observer.refusals_[0].first,
              c.sender ? PolicyRefusal::sender : PolicyRefusal::client);
    EXPECT_EQ(observer.refusals_[0].second, PolicyRefusalWatch::kRefusingExchangers);
  } else {
    EXPECT_TRUE(observer.refusals_.empty());
  }
  EXPECT_TRUE(observer.warnings_.empty());
  const Verdict refused =
      c.sender ? Verdict{VerdictKind::smtp_response, "SMTP Response: 503"}
               : Verdict{VerdictKind::smtp_policy_refusal,
                         "Valid Domain (SMTP Error: Refused by the exchanger's policy (550 "
                         "5.7.1))"};
  for (std::size_t i = 0; i < emails.size(); ++i)
    EXPECT_EQ(observer.verdicts_[i],
              i < c.refusing ? refused : (Verdict{VerdictKind::valid, "Valid"}))
        << emails[i];
}

INSTANTIATE_TEST_SUITE_P(
    Worlds, PolicyRefusalRunTest,
    ::testing::Values(RefusalWorld{"BlockListedEverywhere", PolicyRefusalWatch::kRefusingExchangers,
                                   false, 2, true},
                      RefusalWorld{"SenderRefusedEverywhere",
                                   PolicyRefusalWatch::kRefusingExchangers, true, 2, true},
                      RefusalWorld{"TooFewToWarn", PolicyRefusalWatch::kRefusingExchangers - 1,
                                   false, 2, false}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace

}  // namespace morvanta
