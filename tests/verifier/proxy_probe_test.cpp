// The SMTP stage through SOCKS5 proxies (scripted ones, tests/support/socks5_proxy.h):
// the dialogue through a proxy gives the verdict a direct one gives; what the proxy
// reports for the exchanger is that attempt's failure, with the proxy's text; what fails
// at the proxy itself is never a verdict.
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/loopback_settings.h"
#include "support/smtp_server.h"
#include "support/socks5_proxy.h"
#include "support/tcp_target.h"
#include "verifier/connectivity_wait.h"
#include "verifier/proxy_rotation.h"
#include "verifier/smtp_client.h"
#include "verifier/smtp_probe.h"
#include "verifier/verification_cancelled.h"

namespace morvanta {

namespace {

using std::chrono::milliseconds;

constexpr const char* kExchanger = "mx.example.test.";
constexpr const char* kExchangerName = "mx.example.test";  // as the proxy is asked for it
constexpr const char* kAddress = "anna@example.test";
constexpr const char* kSender = "probe@example.org";
constexpr const char* kUser = "anna";
// A password with the characters that URLs escape; never shown anywhere.
constexpr const char* kPassword = "p@ss:w0rd%";

// An exchanger that knows one mailbox, a connectivity target, and the settings for both.
class ProxyWorld : public ::testing::Test {
 protected:
  ProxyWorld() {
    SmtpScript script;
    script.rcpt = SmtpAnswer::reply(550, "no such user");
    script.rcpt_by_address[kAddress] = SmtpAnswer::reply(250);
    server_.emplace(std::vector<SmtpScript>{script});
    settings_ = loopback_settings(target_.port(), "/dev/null");
    settings_.smtp_ports = server_->ports();
    settings_.exchanger_hosts[kExchanger] = {"127.0.0.1"};
    settings_.max_retries = 0;
  }

  // A proxy setting for `proxy`, resolving names there when `remote`.
  static ProxySettings through(const ScriptedProxy& proxy, bool remote = false,
                               bool credentials = false) {
    ProxySettings out{"127.0.0.1", proxy.port(), remote, {}, {}};
    if (credentials) {
      out.user = kUser;
      out.password = kPassword;
    }
    return out;
  }

  // A script that maps the exchanger's name and, when asked, wants the credentials.
  static ProxyScript serving(bool credentials = false) {
    ProxyScript script;
    script.names[kExchangerName] = "127.0.0.1";
    if (credentials) script.credentials = {{kUser, kPassword}};
    return script;
  }

  CheckResult check(const std::string& email, CheckOptions options = {},
                    const std::stop_token& stop = {}) const {
    const ConnectivityWait network(settings_);
    const SmtpProbe probe(settings_, network);
    return probe.probe_result(email, kExchanger, kSender, stop, std::move(options));
  }

  TcpTarget target_;
  std::optional<SmtpServer> server_;
  VerifierSettings settings_;
};

// The same verdicts through every kind of proxy as direct, and the proxy asked as its kind
// says: the address for socks5, the name for socks5h, with the credentials when given.
struct RouteCase {
  const char* name;
  bool remote;
  bool credentials;
};

void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class ThroughProxy : public ProxyWorld, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(ThroughProxy, GivesTheDirectVerdicts) {
  const RouteCase& c = GetParam();
  ScriptedProxy proxy(serving(c.credentials));
  const Verdict valid_direct = check(kAddress).verdict;
  const Verdict missing_direct = check("bob@example.test").verdict;
  settings_.proxies = {through(proxy, c.remote, c.credentials)};
  if (c.remote) settings_.exchanger_hosts.clear();  // this computer cannot resolve it
  EXPECT_EQ(check(kAddress).verdict, valid_direct);
  EXPECT_EQ(check("bob@example.test").verdict, missing_direct);
  EXPECT_EQ(valid_direct, (Verdict{VerdictKind::valid, "Valid"}));
  EXPECT_EQ(missing_direct, (Verdict{VerdictKind::user_not_found, "User Not Found"}));

  const auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].address_type, c.remote ? 3 : 1);
  EXPECT_EQ(requests[0].host, c.remote ? kExchangerName : "127.0.0.1");
  EXPECT_EQ(requests[0].port, server_->ports()[0]);
  const auto seen = proxy.credentials_seen();
  if (c.credentials) {
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_EQ(seen[0], std::make_pair(std::string(kUser), std::string(kPassword)));
  } else {
    EXPECT_TRUE(seen.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Socks5, ThroughProxy,
                         ::testing::Values(RouteCase{"AddressNoAuthentication", false, false},
                                           RouteCase{"AddressWithPassword", false, true},
                                           RouteCase{"NameNoAuthentication", true, false},
                                           RouteCase{"NameWithPassword", true, true}),
                         [](const auto& test) { return std::string(test.param.name); });

// What the proxy reports for the destination, or meets on the way, is the port attempt's
// failure, and the sweep's rules make the verdict of it.
struct DestinationCase {
  const char* name;
  ProxyScript script;
  Verdict verdict;
};

void PrintTo(const DestinationCase& c, std::ostream* os) { *os << c.name; }

class DestinationFailure : public ProxyWorld,
                           public ::testing::WithParamInterface<DestinationCase> {};

ProxyScript refusing(std::uint8_t code) {
  ProxyScript script;
  script.connect_code = code;
  return script;
}

ProxyScript at_connect(ProxyScript script, bool silent) {
  (silent ? script.silent_at : script.hang_up_at) = ProxyScript::Step::connect;
  return script;
}

ProxyScript connect_raw(std::string octets) {
  ProxyScript script;
  script.raw_reply[ProxyScript::Step::connect] = std::move(octets);
  return script;
}

TEST_P(DestinationFailure, IsTheAttemptsFailure) {
  const DestinationCase& c = GetParam();
  ScriptedProxy proxy(c.script);
  settings_.proxies = {through(proxy)};
  std::atomic<int> failures = 0;
  CheckOptions options;
  options.on_proxy_failure = [&failures](const ProxySettings&, const std::string&) { ++failures; };
  std::atomic<int> attempts = 0;
  std::atomic<int> unanswered = 0;
  options.on_port_attempt = [&](const std::string&, bool answered) {
    ++attempts;
    if (!answered) ++unanswered;
  };
  const CheckResult result = check(kAddress, options);
  EXPECT_EQ(result.verdict, c.verdict);
  // Nothing that a proxy could not reach says this computer's mail ports are blocked.
  EXPECT_EQ(unanswered, 0);
  EXPECT_FALSE(result.exchanger_unanswered);
  EXPECT_EQ(attempts, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Socks5, DestinationFailure,
    ::testing::Values(
        DestinationCase{
            "Refused",
            refusing(5),
            {VerdictKind::smtp_error, "Valid Domain (SMTP Error: Proxy: connection refused)"}},
        DestinationCase{
            "HostUnreachable",
            refusing(4),
            {VerdictKind::smtp_error, "Valid Domain (SMTP Error: Proxy: host unreachable)"}},
        DestinationCase{
            "NetworkUnreachable",
            refusing(3),
            {VerdictKind::smtp_error, "Valid Domain (SMTP Error: Proxy: network unreachable)"}},
        DestinationCase{"TtlExpired",
                        refusing(6),
                        {VerdictKind::smtp_error, "Valid Domain (SMTP Error: Proxy: TTL expired)"}},
        DestinationCase{"Ruleset",
                        refusing(2),
                        {VerdictKind::smtp_error,
                         "Valid Domain (SMTP Error: Proxy: connection not allowed by "
                         "ruleset)"}},
        // A proxy that greets anew but fails its part toward this destination every time
        // ends as a failure of the attempt, after its repeats: never a wait without end.
        DestinationCase{"GeneralFailureEveryTime",
                        refusing(1),
                        {VerdictKind::smtp_error,
                         "Valid Domain (SMTP Error: Proxy: general SOCKS server failure)"}},
        DestinationCase{"MalformedReply",
                        connect_raw("HTTP/1.0 200 OK\r\n\r\n"),
                        {VerdictKind::smtp_error,
                         "Valid Domain (SMTP Error: Proxy: not a SOCKS5 reply to CONNECT)"}},
        DestinationCase{"UnknownBoundAddressType",
                        connect_raw(std::string("\x05\x00\x00\x07", 4)),
                        {VerdictKind::smtp_error,
                         "Valid Domain (SMTP Error: Proxy: a bound address of an unknown type)"}},
        // Silent or closing at CONNECT while it greets anew: the exchanger did not answer.
        DestinationCase{"SilentAtConnect",
                        at_connect({}, true),
                        {VerdictKind::smtp_timeout, "Valid Domain (SMTP Timeout)"}},
        DestinationCase{"ClosedAtConnect",
                        at_connect({}, false),
                        {VerdictKind::smtp_error,
                         "Valid Domain (SMTP Error: Proxy: closed the connection before "
                         "answering CONNECT)"}}),
    [](const auto& test) { return std::string(test.param.name); });

// The greeting of a proxy, as the tool and the window's Test make it: each failure of the
// proxy with its own reason, and replies that real servers give taken.
struct GreetCase {
  const char* name;
  ProxyScript script;
  bool credentials;
  std::optional<std::string> reason;
};

void PrintTo(const GreetCase& c, std::ostream* os) { *os << c.name; }

class ProxyGreeting : public ProxyWorld, public ::testing::WithParamInterface<GreetCase> {};

ProxyScript with_raw(ProxyScript script, ProxyScript::Step step, std::string octets) {
  script.raw_reply[step] = std::move(octets);
  return script;
}

ProxyScript hang_up(ProxyScript script, ProxyScript::Step step) {
  script.hang_up_at = step;
  return script;
}

ProxyScript silent(ProxyScript script, ProxyScript::Step step) {
  script.silent_at = step;
  return script;
}

ProxyScript wanting(const char* user, const char* password) {
  ProxyScript script;
  script.credentials = {{user, password}};
  return script;
}

using Step = ProxyScript::Step;

TEST_P(ProxyGreeting, SaysWhatFailed) {
  const GreetCase& c = GetParam();
  ScriptedProxy proxy(c.script);
  const auto reason = proxy_failure(settings_, through(proxy, false, c.credentials));
  EXPECT_EQ(reason, c.reason);
  if (reason) {
    EXPECT_EQ(reason->find(kPassword), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Socks5, ProxyGreeting,
    ::testing::Values(
        GreetCase{"NoAuthentication", {}, false, std::nullopt},
        GreetCase{"Password", wanting(kUser, kPassword), true, std::nullopt},
        GreetCase{"NoAuthenticationWhenPasswordOffered", {}, true, std::nullopt},
        GreetCase{"WrongPassword", wanting(kUser, "other"), true,
                  "the user name or password was refused"},
        GreetCase{"PasswordWanted", wanting(kUser, kPassword), false,
                  "it asks for a user name and password"},
        GreetCase{"AuthReplyWithVersion5",
                  with_raw(wanting(kUser, kPassword), Step::auth, std::string("\x05\x00", 2)), true,
                  std::nullopt},
        GreetCase{"HttpProxy", with_raw({}, Step::greeting, "HTTP/1.1 400 Bad Request\r\n\r\n"),
                  false, "not a SOCKS5 server"},
        GreetCase{"MethodNotOffered", with_raw({}, Step::greeting, std::string("\x05\x01", 2)),
                  false, "chose an authentication method not offered"},
        GreetCase{"ExtraOctetsAfterMethod",
                  with_raw({}, Step::greeting, std::string("\x05\x00\x05", 3)), false,
                  "reply out of turn"},
        GreetCase{"HangsUpAtGreeting", hang_up({}, Step::greeting), false, "end of file"},
        GreetCase{"HangsUpAtAuth", hang_up(wanting(kUser, kPassword), Step::auth), true,
                  "end of file"},
        GreetCase{"SilentAtGreeting", silent({}, Step::greeting), false, "connection timed out"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ProxyWorld, ProxyThatIsDownIsNamedWithItsReason) {
  std::uint16_t port = 0;
  {
    ScriptedProxy gone;
    port = gone.port();
  }
  EXPECT_EQ(proxy_failure(settings_, {"127.0.0.1", port, false, {}, {}}), "connection refused");
}

// A proxy that is down during a check is no verdict: the check waits, as for the network,
// until a proxy answers, or until its run ends.
TEST_F(ProxyWorld, CheckWaitsForAProxyThatIsDown) {
  ScriptedProxy proxy(serving());
  settings_.proxies = {through(proxy)};
  proxy.set_up(false);
  std::promise<void> waiting;
  std::atomic<int> waits = 0;
  std::vector<std::string> reasons;
  CheckOptions options;
  options.on_proxy_wait = [&] {
    if (waits++ == 0) waiting.set_value();
  };
  options.on_proxy_failure = [&](const ProxySettings& failed, const std::string& reason) {
    EXPECT_EQ(failed.port, proxy.port());
    reasons.push_back(reason);
  };
  auto result = std::async(std::launch::async, [&] { return check(kAddress, options); });
  ASSERT_EQ(waiting.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // It waits well past the time of a whole sweep.
  std::this_thread::sleep_for(4 * settings_.smtp_timeout);
  EXPECT_EQ(result.wait_for(milliseconds(0)), std::future_status::timeout);
  proxy.set_up(true);
  EXPECT_EQ(result.get().verdict, (Verdict{VerdictKind::valid, "Valid"}));
  EXPECT_EQ(reasons, std::vector<std::string>{"connection refused"});
}

TEST_F(ProxyWorld, StopEndsTheWaitForAProxy) {
  ScriptedProxy proxy(serving());
  settings_.proxies = {through(proxy)};
  proxy.set_up(false);
  std::stop_source stop;
  CheckOptions options;
  options.on_proxy_wait = [&stop] { stop.request_stop(); };
  EXPECT_THROW(check(kAddress, options, stop.get_token()), VerificationCancelled);
}

// Two proxies, one of which dies while it carries a dialogue: the dialogue is repeated
// through the other, and the dead one rests while the other carries the rest.
TEST_F(ProxyWorld, ProxyThatDiesMidDialogueGivesNoVerdict) {
  SmtpScript slow;
  slow.rcpt_by_address[kAddress] = SmtpAnswer::reply(250).after(milliseconds(150));
  server_->set_scripts(0, {slow});
  ScriptedProxy first(serving());
  ScriptedProxy second(serving());
  settings_.proxies = {through(first), through(second)};
  settings_.smtp_timeout = milliseconds(1000);
  ProxyRotation rotation(settings_);
  CheckOptions options;
  options.proxies = &rotation;
  std::vector<std::string> failed;
  options.on_proxy_failure = [&](const ProxySettings& proxy, const std::string& reason) {
    failed.push_back(proxy_display(proxy) + ": " + reason);
  };
  auto result = std::async(std::launch::async, [&] { return check(kAddress, options); });
  while (first.requests().empty()) std::this_thread::sleep_for(milliseconds(5));
  std::this_thread::sleep_for(milliseconds(50));
  first.set_up(false);
  EXPECT_EQ(result.get().verdict, (Verdict{VerdictKind::valid, "Valid"}));
  EXPECT_EQ(failed, std::vector<std::string>{"127.0.0.1:" + std::to_string(first.port()) +
                                             ": connection refused"});
  EXPECT_EQ(second.requests().size(), 1U);
  // The next check goes through the living proxy at once.
  EXPECT_EQ(check(kAddress, options).verdict, (Verdict{VerdictKind::valid, "Valid"}));
  EXPECT_EQ(second.requests().size(), 2U);
  EXPECT_EQ(first.requests().size(), 1U);
}

TEST(ProxyRotationTurns, TakesEachInTurnAndSkipsTheResting) {
  VerifierSettings settings;
  settings.proxies = {{"127.0.0.1", 1, false, {}, {}},
                      {"127.0.0.1", 2, false, {}, {}},
                      {"127.0.0.1", 3, true, {}, {}}};
  ProxyRotation rotation(settings);
  EXPECT_TRUE(rotation.any_local_names());
  EXPECT_EQ(rotation.take(), 0U);
  EXPECT_EQ(rotation.take(), 1U);
  EXPECT_EQ(rotation.take(), 2U);
  EXPECT_TRUE(rotation.rest(1));
  EXPECT_FALSE(rotation.rest(1));  // told once
  EXPECT_EQ(rotation.take(), 0U);
  EXPECT_EQ(rotation.take(), 2U);
  EXPECT_EQ(rotation.take(), 0U);
  EXPECT_TRUE(rotation.rest(0));
  EXPECT_TRUE(rotation.rest(2));
  EXPECT_EQ(rotation.take(), std::nullopt);
}

}  // namespace

}  // namespace morvanta
