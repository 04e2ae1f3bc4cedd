// A run against exchangers that limit the sessions of one client, as large mail systems
// do: the run keeps within what each allows, comes back when one says it is busy, and
// still gives every verdict the rules give to exchangers that do not.
#include <chrono>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "recording_observer.h"
#include "run/verification_run.h"
#include "support/dns_server.h"
#include "support/loopback_settings.h"
#include "support/smtp_server.h"
#include "support/tcp_target.h"
#include "support/temp_resolv_conf.h"
#include "verifier/email_verifier.h"

namespace morvanta {

namespace {

using std::chrono::milliseconds;
using Kind = RunEvent::Kind;

// Replies come this much later, as from a distant server, shortened from the 200 ms of a
// real one so that a run of a hundred sessions at five at a time takes seconds.
constexpr milliseconds kReplyDelay{20};
constexpr std::size_t kAllowed = 5;
// How much later than its other replies a refusing exchanger answers QUIT.
constexpr milliseconds kToldMargin{300};
constexpr std::size_t kAddresses = 100;
constexpr int kWorkers = 100;

const Verdict kValid{VerdictKind::valid, "Valid"};

// The over-limit answers of exchangers: 421 and wait for QUIT, 421 and close at once, a
// close or a reset before any greeting.
SmtpScript busy_waiting() {
  SmtpScript script;
  script.greeting = SmtpAnswer::reply(421, "4.7.0 Too many concurrent SMTP connections");
  return script;
}

SmtpScript busy_closing() {
  SmtpScript script;
  script.greeting =
      SmtpAnswer::reply(421, "4.7.0 Too many concurrent SMTP connections").then_close();
  return script;
}

SmtpScript hanging_up() {
  SmtpScript script;
  script.greeting = SmtpAnswer::hang_up();
  return script;
}

SmtpScript resetting() {
  SmtpScript script;
  script.greeting = SmtpAnswer::reset_connection();
  return script;
}

// Domains whose exchangers are scripted servers on 127.0.0.x, one MX each, the settings
// that reach them, and a run through a real EmailVerifier that keeps to the run's
// sessions at each exchanger.
class ExchangerWorld {
 public:
  ExchangerWorld() {
    settings_ = loopback_settings(probe_.port(), resolv_conf_.path());
    settings_.resolvers = {{"127.0.0.1", dns_.port()}};
    // Generous for every reply on a loaded machine; shortened back-offs. A hundred checks
    // ask the one DNS server at once, which under Wine answered some of them later than the
    // loopback settings' 300 ms: no test here is about DNS time-outs.
    settings_.dns_server_timeout = milliseconds(3000);
    settings_.dns_lifetime = milliseconds(3000);
    settings_.smtp_timeout = milliseconds(3000);
    settings_.deferral_backoff = milliseconds(10);
    settings_.deferral_budget = milliseconds(5000);
  }

  // Adds `domain` with its exchanger at `address`, which the first server added took the
  // ports of.
  void add_domain(const std::string& domain, const std::string& address) {
    dns_.set_mx(domain, {{10, "mx." + domain}});
    settings_.exchanger_hosts["mx." + domain + "."] = {address};
  }

  // Starts `scripts` at `address` on the world's ports, one port per script; the first
  // server's number of scripts sets how many ports there are.
  SmtpServer& add_server(const std::string& address, std::vector<SmtpScript> scripts) {
    if (!port_keeper_) {
      // Bound on 127.0.0.1 without listening, so that no other test takes the numbers.
      port_keeper_ = std::make_unique<SmtpServer>(
          std::vector<SmtpScript>(scripts.size(), SmtpScript::refusing_port()),
          SmtpServer::Family::ipv4_only);
      settings_.smtp_ports = port_keeper_->ports();
    }
    servers_.push_back(
        std::make_unique<SmtpServer>(std::move(scripts), address, settings_.smtp_ports));
    return *servers_.back();
  }

  VerifierSettings& settings() { return settings_; }

  // Starts a run of `emails` with `workers`; the run reports to `observer`.
  std::unique_ptr<VerificationRun> start(const std::vector<std::string>& emails, int workers,
                                         RecordingObserver& observer) {
    verifier_ = std::make_unique<EmailVerifier>(EmailVerifier::kDefaultFromEmail, settings_);
    auto run = std::make_unique<VerificationRun>(
        VerificationRun::ResultFunction([verifier = verifier_.get()](const std::string& email,
                                                                     std::stop_token stop,
                                                                     const CheckOptions& options) {
          return verifier->check(email, std::move(stop), options);
        }),
        settings_, observer);
    EXPECT_TRUE(run->set_emails_to_verify(emails));
    EXPECT_TRUE(run->start(workers));
    return run;
  }

 private:
  const TcpTarget probe_;
  const TempResolvConf resolv_conf_;
  DnsServer dns_;
  VerifierSettings settings_;
  std::unique_ptr<EmailVerifier> verifier_;
  std::unique_ptr<SmtpServer> port_keeper_;
  std::vector<std::unique_ptr<SmtpServer>> servers_;
};

std::vector<std::string> mailboxes(const std::string& domain, std::size_t count) {
  std::vector<std::string> emails;
  for (std::size_t i = 0; i < count; ++i)
    emails.push_back("person" + std::to_string(i) + "@" + domain);
  return emails;
}

// Waits for the driver of the run to return and gives the rows, address by verdict.
std::vector<RunEvent> rows_at_end(RecordingObserver& observer, VerificationRun& run) {
  EXPECT_TRUE(observer.wait_for(Kind::kDriverReturned, 1));
  run.wait_for_driver();
  return observer.of(Kind::kRow);
}

// How an exchanger answers a session beyond its limit; each answer comes kReplyDelay late.
struct ThrottleCase {
  const char* name;
  SmtpScript over_limit;
  // It answers 421 and waits for the client's QUIT: the exchanger can then tell when the
  // client has read its 421 (the QUIT comes after), so that "it never sees more sessions
  // than it allows once it has said so" can be measured at the exchanger. An exchanger that
  // closes at once cannot tell: sessions given their places before the client read the 421
  // may still reach it a moment after.
  bool measures_told;
};

void PrintTo(const ThrottleCase& c, std::ostream* os) { *os << c.name; }

class ThrottlingExchanger : public ::testing::TestWithParam<ThrottleCase> {};

// A hundred mailboxes at one exchanger that allows five sessions and answers each reply a
// little later, checked at a hundred threads: every one is "Valid", and once the client
// has read the exchanger's 421, the exchanger never sees more sessions than it allows.
TEST_P(ThrottlingExchanger, EveryMailboxValidWithinItsLimit) {
  ExchangerWorld world;
  SmtpServer& exchanger = world.add_server("127.0.0.2", {SmtpScript{}.slowed(kReplyDelay)});
  SmtpScript over_limit = GetParam().over_limit.slowed(kReplyDelay);
  // Its QUIT is answered late, so that a session given its place just before the client
  // read the 421 has long reached the exchanger when the refused session ends.
  over_limit.quit.delay = kToldMargin;
  exchanger.limit_sessions(kAllowed, over_limit);
  world.add_domain("big.test", "127.0.0.2");
  const auto emails = mailboxes("big.test", kAddresses);

  RecordingObserver observer;
  const auto run = world.start(emails, kWorkers, observer);
  const auto rows = rows_at_end(observer, *run);
  ASSERT_EQ(rows.size(), emails.size());
  for (const RunEvent& row : rows) EXPECT_EQ(row.verdict, kValid) << row.text;

  const auto seen = exchanger.session_figures();
  // The run grows its limit past five once dialogues complete, so the exchanger pushes
  // back at least once; a run that kept below it would not test the push-back. Without
  // the limit it refuses about three sessions for every mailbox.
  EXPECT_GE(seen.over_limit, 1u);
  EXPECT_LT(seen.over_limit, kAddresses);
  if (GetParam().measures_told) {
    EXPECT_LE(seen.most_after_told, kAllowed);
  }
}

INSTANTIATE_TEST_SUITE_P(Exchangers, ThrottlingExchanger,
                         ::testing::Values(ThrottleCase{"BusyWaitingForQuit", busy_waiting(), true},
                                           ThrottleCase{"BusyClosing", busy_closing(), false},
                                           ThrottleCase{"HangsUp", hanging_up(), false},
                                           ThrottleCase{"Resets", resetting(), false}),
                         [](const auto& test) { return std::string(test.param.name); });

// An exchanger that greets 421 on every port, even to a lone session, is no throttle: its
// checks end as the rules of the sweep say, in a run as alone.
TEST(ExchangerLimits, BusyEverywhereEndsAsTheSweepRulesSay) {
  struct Case {
    SmtpScript script;
    std::vector<Verdict> accepted;
  };
  const Case cases[] = {
      {SmtpScript::greeting_code(421),
       {{VerdictKind::connection_failed, "SMTP Connection Failed"}}},
      {busy_closing(),
       {{VerdictKind::smtp_error, "Valid Domain (SMTP Error: End of file)"},
        {VerdictKind::smtp_error, "Valid Domain (SMTP Error: Connection reset by peer)"}}},
  };
  for (const Case& c : cases) {
    ExchangerWorld world;
    world.settings().deferral_budget = milliseconds(300);
    world.add_server("127.0.0.2", {c.script});
    world.add_domain("busy.test", "127.0.0.2");
    const auto emails = mailboxes("busy.test", 20);
    RecordingObserver observer;
    const auto run = world.start(emails, 20, observer);
    const auto rows = rows_at_end(observer, *run);
    ASSERT_EQ(rows.size(), emails.size());
    for (const RunEvent& row : rows) {
      EXPECT_NE(std::find(c.accepted.begin(), c.accepted.end(), row.verdict), c.accepted.end())
          << row.text << ": " << row.verdict.message;
    }
  }
}

// Throttling, refusing and ordinary exchangers in one run at a hundred threads: each
// domain gets the verdicts it gets alone.
TEST(ExchangerLimits, MixedExchangersKeepTheirVerdicts) {
  ExchangerWorld world;
  SmtpServer& throttling = world.add_server("127.0.0.2", {SmtpScript{}.slowed(kReplyDelay)});
  throttling.limit_sessions(3, busy_waiting().slowed(kReplyDelay));
  SmtpScript refusing;
  refusing.rcpt = SmtpAnswer::reply(
      550, "5.7.1 Service unavailable; Client host [127.0.0.1] blocked using zen.spamhaus.org");
  world.add_server("127.0.0.3", {refusing});
  SmtpScript ordinary;
  ordinary.rcpt = SmtpAnswer::reply(550, "5.1.1 no such user");
  ordinary.rcpt_by_address["person0@ordinary.test"] = SmtpAnswer::reply(250);
  ordinary.rcpt_by_address["person1@ordinary.test"] = SmtpAnswer::reply(451, "try later");
  world.add_server("127.0.0.4", {ordinary});
  world.add_domain("throttled.test", "127.0.0.2");
  world.add_domain("refusing.test", "127.0.0.3");
  world.add_domain("ordinary.test", "127.0.0.4");

  std::vector<std::string> emails;
  for (const char* domain : {"throttled.test", "refusing.test", "ordinary.test"})
    for (const std::string& email : mailboxes(domain, 40)) emails.push_back(email);
  RecordingObserver observer;
  const auto run = world.start(emails, kWorkers, observer);
  const auto rows = rows_at_end(observer, *run);
  ASSERT_EQ(rows.size(), emails.size());
  for (const RunEvent& row : rows) {
    Verdict expected = kValid;
    if (row.text.ends_with("@refusing.test")) {
      expected = {VerdictKind::smtp_policy_refusal,
                  "Valid Domain (SMTP Error: Refused by the exchanger's policy (550 5.7.1))"};
    } else if (row.text == "person1@ordinary.test") {
      expected = {VerdictKind::soft_bounce, "Valid (Soft Bounce/Greylisted: 451)"};
    } else if (row.text.ends_with("@ordinary.test") && row.text != "person0@ordinary.test") {
      expected = {VerdictKind::user_not_found, "User Not Found"};
    }
    EXPECT_EQ(row.verdict, expected) << row.text;
  }
  EXPECT_LE(throttling.session_figures().most_after_told, 3u);
}

// Checks that wait for a place at a full exchanger: Pause keeps them waiting (no session
// begins there until Resume), and Stop ends their waits at once, uncounted.
class WaitingChecks : public ::testing::Test {
 protected:
  static constexpr std::size_t kChecks = 30;
  static constexpr std::size_t kLimit = 3;

  WaitingChecks() {
    // Dialogues of half a second at three at a time: most checks wait for a place.
    world_.settings().sessions_initial = kLimit;
    world_.settings().sessions_max = kLimit;
    exchanger_ = &world_.add_server("127.0.0.2", {SmtpScript{}.slowed(milliseconds(100))});
    world_.add_domain("full.test", "127.0.0.2");
    emails_ = mailboxes("full.test", kChecks);
  }

  // Waits until the exchanger has had no session open, and no new connection, for
  // kQuiet: a check given its place just before a pause connects within that time.
  bool wait_quiet() {
    constexpr milliseconds kQuiet{300};
    auto last_change = std::chrono::steady_clock::now();
    std::size_t seen = exchanger_->connections().size();
    for (int i = 0; i < 2000; ++i) {
      std::this_thread::sleep_for(milliseconds(10));
      const std::size_t now = exchanger_->connections().size();
      if (now != seen || exchanger_->session_figures().open > 0) {
        seen = now;
        last_change = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - last_change >= kQuiet) {
        return true;
      }
    }
    return false;
  }

  ExchangerWorld world_;
  SmtpServer* exchanger_ = nullptr;
  std::vector<std::string> emails_;
};

TEST_F(WaitingChecks, PauseKeepsThemWaitingUntilResume) {
  RecordingObserver observer;
  const auto run = world_.start(emails_, static_cast<int>(kChecks), observer);
  ASSERT_TRUE(observer.wait_for(Kind::kRow, 1));
  ASSERT_TRUE(run->toggle_pause());
  // The dialogues under way end; then no new one begins while paused.
  ASSERT_TRUE(wait_quiet());
  const std::size_t before = exchanger_->connections().size();
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_EQ(exchanger_->connections().size(), before);
  EXPECT_LT(before, kChecks);
  EXPECT_TRUE(observer.of(Kind::kComplete).empty());

  EXPECT_FALSE(run->toggle_pause());
  const auto rows = rows_at_end(observer, *run);
  ASSERT_EQ(rows.size(), kChecks);
  for (const RunEvent& row : rows) EXPECT_EQ(row.verdict, kValid) << row.text;
  EXPECT_LE(exchanger_->session_figures().most, kLimit);
}

TEST_F(WaitingChecks, StopEndsTheirWaitsUncounted) {
  RecordingObserver observer;
  const auto run = world_.start(emails_, static_cast<int>(kChecks), observer);
  ASSERT_TRUE(observer.wait_for(Kind::kRow, 1));
  ASSERT_TRUE(run->stop());
  const auto rows = rows_at_end(observer, *run);
  // Only the dialogues under way at Stop gave verdicts; the waiting checks gave none and
  // no error.
  EXPECT_LT(rows.size(), kChecks);
  for (const RunEvent& row : rows) EXPECT_EQ(row.verdict, kValid) << row.text;
  EXPECT_LE(exchanger_->connections().size(), rows.size() + kLimit);
}

}  // namespace

}  // namespace morvanta
