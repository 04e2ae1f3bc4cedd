#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif
#ifdef MORVANTA_FD_SHORTAGE_CHILD
#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves the declaration to the program; glibc makes one only for _GNU_SOURCE.
extern char** environ;  // NOLINT(readability-redundant-declaration)
#endif

#include "support/descriptor_squeeze.h"
#include "support/dns_server.h"
#include "support/loopback_settings.h"
#include "support/scoped_locale.h"
#include "support/smtp_server.h"
#include "support/tcp_states.h"
#include "support/tcp_target.h"
#include "support/temp_resolv_conf.h"
#include "support/under_wine.h"
#include "utils/net/net_errors.h"
#include "verifier/connectivity_wait.h"
#include "verifier/exchanger_sessions.h"
#include "verifier/smtp_client.h"
#include "verifier/smtp_probe.h"
#include "verifier/smtp_stage_budget.h"
#include "verifier/verification_cancelled.h"

namespace morvanta {

namespace {

// Options that ask for the catch-all question.
CheckOptions asking_catch_all() {
  CheckOptions options;
  options.catch_all = true;
  return options;
}

using std::chrono::milliseconds;

constexpr const char* kExchanger = "mx.example.test.";
constexpr const char* kAddress = "anna@example.test";
constexpr const char* kSender = "probe@example.org";
// Nothing in these tests reads a resolver configuration; this one names no server.
constexpr const char* kNoResolvConf = "/dev/null";

// The SMTP stage alone, with its own settings and the network wait they name.
class ProbeStage {
 public:
  explicit ProbeStage(VerifierSettings settings, std::function<void()> on_wait = {})
      : settings_(std::move(settings)),
        network_(settings_, std::move(on_wait)),
        probe_(settings_, network_) {}

  [[nodiscard]] Verdict probe(const std::string& email, const std::string& mx_host,
                              const std::string& sender, const std::stop_token& stop = {}) const {
    return probe_.probe(email, mx_host, sender, stop);
  }

  [[nodiscard]] CheckResult probe_result(const std::string& email,
                                         CheckOptions options = {}) const {
    return probe_.probe_result(email, kExchanger, kSender, {}, std::move(options));
  }

 private:
  VerifierSettings settings_;
  ConnectivityWait network_;
  SmtpProbe probe_;
};

class SmtpProbeTest : public ::testing::Test {
 protected:
  VerifierSettings settings_for(const SmtpServer& server) const {
    VerifierSettings settings = loopback_settings(target_.port(), kNoResolvConf);
    settings.smtp_ports = server.ports();
    settings.exchanger_hosts[kExchanger] = server.addresses();
    return settings;
  }

  Verdict probe(const SmtpServer& server, const std::string& address = kAddress) const {
    return ProbeStage(settings_for(server)).probe(address, kExchanger, kSender);
  }

  TcpTarget target_;  // the connectivity probe's target: up unless a test drops it
};

// The classes of the reply to RCPT at their edges: only 250 is a plain yes and only 550 a
// plain no; every 4yz, 400 to 499, is a transient refusal that leaves the address valid,
// and everything else from 500 on (or below 400) is a refusal with its code.
struct RcptCase {
  int code;
  Verdict verdict;
};

class RcptReplyClass : public ::testing::TestWithParam<RcptCase> {};

TEST_P(RcptReplyClass, DecidesTheVerdict) {
  EXPECT_EQ(classify_rcpt(GetParam().code), GetParam().verdict) << GetParam().code;
}

INSTANTIATE_TEST_SUITE_P(
    Codes, RcptReplyClass,
    ::testing::Values(
        RcptCase{250, {VerdictKind::valid, "Valid"}},
        RcptCase{550, {VerdictKind::user_not_found, "User Not Found"}},
        RcptCase{251, {VerdictKind::smtp_response, "SMTP Response: 251"}},
        RcptCase{399, {VerdictKind::smtp_response, "SMTP Response: 399"}},
        RcptCase{400, {VerdictKind::soft_bounce, "Valid (Soft Bounce/Greylisted: 400)"}},
        RcptCase{450, {VerdictKind::soft_bounce, "Valid (Soft Bounce/Greylisted: 450)"}},
        RcptCase{499, {VerdictKind::soft_bounce, "Valid (Soft Bounce/Greylisted: 499)"}},
        RcptCase{500, {VerdictKind::smtp_response, "SMTP Response: 500"}},
        RcptCase{551, {VerdictKind::smtp_response, "SMTP Response: 551"}},
        RcptCase{-1, {VerdictKind::smtp_response, "SMTP Response: -1"}}),
    [](const auto& test) {
      const int code = test.param.code;
      return code < 0 ? std::string("NoCode") : std::to_string(code);
    });

// What a reply to RCPT tells of a domain that accepts anyone: a yes, a refusal of the
// mailbox, or nothing.
struct CatchAllAnswerCase {
  const char* line;  // the reply's one line, without CR LF
  std::optional<bool> answer;
};

void PrintTo(const CatchAllAnswerCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class CatchAllAnswerTest : public ::testing::TestWithParam<CatchAllAnswerCase> {};

TEST_P(CatchAllAnswerTest, TellsOnlyWhatTheReplySays) {
  SmtpReplyParser parser;
  parser.feed(std::string(GetParam().line) + "\r\n");
  ASSERT_EQ(parser.state(), SmtpReplyParser::State::complete);
  EXPECT_EQ(catch_all_answer(parser.take()), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, CatchAllAnswerTest,
    ::testing::Values(CatchAllAnswerCase{"250 2.1.5 ok", true},
                      CatchAllAnswerCase{"251 User not local; will forward", true},
                      CatchAllAnswerCase{"550 5.1.1 no such user", false},
                      CatchAllAnswerCase{"551 5.1.6 user not local", false},
                      CatchAllAnswerCase{"553 5.1.3 mailbox name not allowed", false},
                      CatchAllAnswerCase{"451 4.7.1 greylisted, try later", std::nullopt},
                      CatchAllAnswerCase{"452 4.5.3 Too many recipients", std::nullopt},
                      CatchAllAnswerCase{"503 5.5.1 bad sequence of commands", std::nullopt},
                      CatchAllAnswerCase{"554 5.7.1 relay denied", std::nullopt},
                      CatchAllAnswerCase{"550 5.7.1 Client host blocked using a block list",
                                         std::nullopt},
                      CatchAllAnswerCase{"550 5.1.8 sender address rejected", std::nullopt}));

// Lines of `count` lines of `width` octets each, with continuation marks but the last.
SmtpAnswer long_reply(int code, std::size_t count, std::size_t width) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i) {
    std::string line = std::to_string(code) + (i + 1 < count ? "-" : " ");
    line.resize(width, 'x');
    lines.push_back(line);
  }
  return SmtpAnswer::lines(lines);
}

// One exchanger on one port whose RCPT reply (or whole dialogue) decides at once.
struct DialogueCase {
  const char* name;
  SmtpScript script;
  Verdict expected;
};

SmtpScript with_rcpt(SmtpAnswer rcpt) {
  SmtpScript script;
  script.rcpt = std::move(rcpt);
  return script;
}

SmtpScript refusing_helo_and_mail() {
  SmtpScript script;
  script.helo = SmtpAnswer::reply(501, "syntax error");
  script.mail = SmtpAnswer::reply(503, "bad sequence of commands");
  script.rcpt = SmtpAnswer::reply(503, "bad sequence of commands");
  return script;
}

SmtpScript multiline_before_rcpt() {
  SmtpScript script;
  script.greeting = SmtpAnswer::lines({"220-loopback", "220-second line", "220 ready"});
  script.helo = SmtpAnswer::lines({"250-loopback", "250-PIPELINING", "250 SIZE 1000"});
  script.rcpt = SmtpAnswer::reply(550, "no such user");
  return script;
}

void PrintTo(const DialogueCase& c, std::ostream* os) { *os << c.name; }

class DialogueTest : public SmtpProbeTest, public ::testing::WithParamInterface<DialogueCase> {};

TEST_P(DialogueTest, RcptReplyDecides) {
  const SmtpServer server({GetParam().script});
  EXPECT_EQ(probe(server), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, DialogueTest,
    ::testing::Values(
        DialogueCase{
            "Accepted250", with_rcpt(SmtpAnswer::reply(250)), {VerdictKind::valid, "Valid"}},
        DialogueCase{"WillForward251",
                     with_rcpt(SmtpAnswer::reply(251)),
                     {VerdictKind::smtp_response, "SMTP Response: 251"}},
        DialogueCase{"CannotVerify252",
                     with_rcpt(SmtpAnswer::reply(252)),
                     {VerdictKind::smtp_response, "SMTP Response: 252"}},
        DialogueCase{"Busy450",
                     with_rcpt(SmtpAnswer::reply(450)),
                     {VerdictKind::soft_bounce, "Valid (Soft Bounce/Greylisted: 450)"}},
        DialogueCase{"Greylisted451",
                     with_rcpt(SmtpAnswer::reply(451)),
                     {VerdictKind::soft_bounce, "Valid (Soft Bounce/Greylisted: 451)"}},
        DialogueCase{"Full452",
                     with_rcpt(SmtpAnswer::reply(452)),
                     {VerdictKind::soft_bounce, "Valid (Soft Bounce/Greylisted: 452)"}},
        DialogueCase{"Unknown550",
                     with_rcpt(SmtpAnswer::reply(550)),
                     {VerdictKind::user_not_found, "User Not Found"}},
        DialogueCase{"BadName553",
                     with_rcpt(SmtpAnswer::reply(553)),
                     {VerdictKind::smtp_response, "SMTP Response: 553"}},
        DialogueCase{"Rejected554",
                     with_rcpt(SmtpAnswer::reply(554)),
                     {VerdictKind::smtp_response, "SMTP Response: 554"}},
        DialogueCase{"BadSequence503",
                     refusing_helo_and_mail(),
                     {VerdictKind::smtp_response, "SMTP Response: 503"}},
        DialogueCase{"NotNumeric",
                     with_rcpt(SmtpAnswer::raw("hello there\r\n")),
                     {VerdictKind::smtp_response, "SMTP Response: -1"}},
        DialogueCase{"TooShort",
                     with_rcpt(SmtpAnswer::raw("25\r\n")),
                     {VerdictKind::smtp_response, "SMTP Response: -1"}},
        DialogueCase{
            "CodeAlone", with_rcpt(SmtpAnswer::raw("250\r\n")), {VerdictKind::valid, "Valid"}},
        DialogueCase{
            "BareLineFeed", with_rcpt(SmtpAnswer::raw("250 ok\n")), {VerdictKind::valid, "Valid"}},
        DialogueCase{"MultilineRcpt",
                     with_rcpt(SmtpAnswer::lines({"250-first", "250-second", "250 ok"})),
                     {VerdictKind::valid, "Valid"}},
        DialogueCase{"FinalLineCodeCounts",
                     with_rcpt(SmtpAnswer::lines({"451-wait", "550 no such user"})),
                     {VerdictKind::user_not_found, "User Not Found"}},
        DialogueCase{"MultilineGreetingAndHelo",
                     multiline_before_rcpt(),
                     {VerdictKind::user_not_found, "User Not Found"}},
        // A 550 that refuses this computer or the sender by policy says nothing of the
        // mailbox: each port attempt fails with it, and the sweeps end as they do.
        DialogueCase{"BlockList550",
                     with_rcpt(SmtpAnswer::reply(550,
                                                 "5.7.1 Service unavailable; Client host "
                                                 "[127.0.0.1] blocked using zen.spamhaus.org")),
                     {VerdictKind::smtp_policy_refusal,
                      "Valid Domain (SMTP Error: Refused by the exchanger's policy "
                      "(550 5.7.1))"}},
        DialogueCase{"SenderRejected550",
                     with_rcpt(SmtpAnswer::reply(550,
                                                 "5.1.8 <probe@example.org>: Sender address "
                                                 "rejected: Domain not found")),
                     {VerdictKind::smtp_policy_refusal,
                      "Valid Domain (SMTP Error: Refused by the exchanger's policy "
                      "(550 5.1.8))"}},
        DialogueCase{"PolicyWordsWithoutCode",
                     with_rcpt(SmtpAnswer::reply(550, "Your IP is listed at bl.example.net")),
                     {VerdictKind::smtp_policy_refusal,
                      "Valid Domain (SMTP Error: Refused by the exchanger's policy "
                      "(550))"}},
        DialogueCase{"MailboxCode550",
                     with_rcpt(SmtpAnswer::reply(550, "5.1.1 <anna@example.test>: User unknown")),
                     {VerdictKind::user_not_found, "User Not Found"}},
        DialogueCase{"BlockList554",
                     with_rcpt(SmtpAnswer::reply(554, "5.7.1 Client host blocked using zen")),
                     {VerdictKind::smtp_response, "SMTP Response: 554"}},
        DialogueCase{"LongestReplyAllowed",
                     with_rcpt(long_reply(250, SmtpReplyParser::kMaxReplyLines,
                                          SmtpReplyParser::kMaxReplyLineLength)),
                     {VerdictKind::valid, "Valid"}}),
    [](const auto& test) { return std::string(test.param.name); });

// Sweeps that end without a decisive dialogue: each port follows a sequence of scripts,
// one per connection, the last repeated.
struct SweepCase {
  const char* name;
  std::vector<std::vector<SmtpScript>> ports;
  std::vector<Verdict> accepted;   // the verdict must be one of these
  std::size_t connections = 0;     // connections the server must have seen; 0: unchecked
  std::vector<std::string> lines;  // when set, what every connection must have received
};

SmtpScript closing_421() {
  SmtpScript script;
  script.greeting = SmtpAnswer::reply(421, "closing").then_close();
  return script;
}

SmtpScript hanging_up() {
  SmtpScript script;
  script.greeting = SmtpAnswer::hang_up();
  return script;
}

SmtpScript failing_quit() {
  SmtpScript script;
  script.quit = SmtpAnswer::hang_up();
  return script;
}

SmtpScript trickling_greeting() {
  SmtpScript script;
  script.greeting = SmtpAnswer::reply(220, "slowly").trickled(milliseconds(100));
  return script;
}

const Verdict kFailed{VerdictKind::connection_failed, "SMTP Connection Failed"};
const Verdict kTimeout{VerdictKind::smtp_timeout, "Valid Domain (SMTP Timeout)"};

Verdict smtp_error(const std::string& text) {
  return {VerdictKind::smtp_error, "Valid Domain (SMTP Error: " + text + ")"};
}

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

class SweepTest : public SmtpProbeTest, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(SweepTest, LastErrorOfFinalSweepDecides) {
  const auto& param = GetParam();
  std::vector<SmtpScript> first;
  for (const auto& sequence : param.ports) first.push_back(sequence.front());
  SmtpServer server(first);
  for (std::size_t i = 0; i < param.ports.size(); ++i) server.set_scripts(i, param.ports[i]);

  const Verdict verdict = probe(server);
  EXPECT_NE(std::find(param.accepted.begin(), param.accepted.end(), verdict), param.accepted.end())
      << verdict.valid() << " " << verdict.message;
  const auto connections = server.connections();
  if (param.connections != 0) {
    EXPECT_EQ(connections.size(), param.connections);
  }
  for (const auto& connection : connections) {
    if (!param.lines.empty()) {
      EXPECT_EQ(connection.lines, param.lines);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sweeps, SweepTest,
    ::testing::Values(
        // Three full sweeps over both ports, each greeting answered with QUIT.
        SweepCase{"Greeting554Everywhere",
                  {{SmtpScript::greeting_code(554)}, {SmtpScript::greeting_code(554)}},
                  {kFailed},
                  6,
                  {"quit"}},
        // A 421 whose QUIT is answered ends each sweep after one port.
        SweepCase{"Greeting421EndsSweep",
                  {{SmtpScript::greeting_code(421)}, {SmtpScript::greeting_code(421)}},
                  {kFailed},
                  3,
                  {"quit"}},
        // A 421 followed by a closed connection fails QUIT: an error, and the next port.
        SweepCase{"Greeting421ThenClose",
                  {{closing_421()}, {closing_421()}},
                  {smtp_error("End of file"), smtp_error("Connection reset by peer")},
                  6,
                  {}},
        SweepCase{"EveryPortRefuses",
                  {{SmtpScript::refusing_port()}, {SmtpScript::refusing_port()}},
                  {smtp_error("Connection refused")},
                  0,
                  {}},
        SweepCase{"EveryPortSilent",
                  {{SmtpScript::silent_port()}, {SmtpScript::silent_port()}},
                  {kTimeout},
                  0,
                  {}},
        // A refusal on one port stands even when a later port greets with 554.
        SweepCase{"ErrorNotClearedByLaterGreeting",
                  {{SmtpScript::refusing_port()}, {SmtpScript::greeting_code(554)}},
                  {smtp_error("Connection refused")},
                  0,
                  {}},
        // Only the final sweep's errors count.
        SweepCase{"ErrorsOnlyInEarlierSweeps",
                  {{hanging_up(), hanging_up(), SmtpScript::greeting_code(554)},
                   {hanging_up(), hanging_up(), SmtpScript::greeting_code(554)}},
                  {kFailed},
                  6,
                  {}},
        // RCPT accepted, but QUIT unanswered: the accepted recipient counts for nothing.
        SweepCase{"QuitFailsAfterAccept",
                  {{failing_quit()}},
                  {smtp_error("End of file")},
                  3,
                  {"helo probe.example.test", "mail FROM:<probe@example.org>",
                   "rcpt TO:<anna@example.test>", "quit"}},
        // Every octet comes well within the time-out, the whole greeting does not.
        SweepCase{"TricklingGreeting", {{trickling_greeting()}}, {kTimeout}, 0, {}},
        SweepCase{"DelayedRcpt",
                  {{with_rcpt(SmtpAnswer::reply(250).after(milliseconds(3000)))}},
                  {kTimeout},
                  0,
                  {}},
        SweepCase{"EndlessContinuationLines",
                  {{with_rcpt(SmtpAnswer::raw("250-more\r\n").forever())}},
                  {smtp_error("SMTP reply longer than 100 lines")},
                  0,
                  {}},
        SweepCase{"OneLineTooMany",
                  {{with_rcpt(long_reply(250, SmtpReplyParser::kMaxReplyLines + 1, 10))}},
                  {smtp_error("SMTP reply longer than 100 lines")},
                  0,
                  {}},
        SweepCase{"EndlessLine",
                  {{with_rcpt(SmtpAnswer::raw(std::string(64, 'x')).forever())}},
                  {smtp_error("SMTP reply line longer than 1000 octets")},
                  0,
                  {}},
        SweepCase{"LineOneOctetTooLong",
                  {{with_rcpt(long_reply(250, 1, SmtpReplyParser::kMaxReplyLineLength + 1))}},
                  {smtp_error("SMTP reply line longer than 1000 octets")},
                  0,
                  {}}),
    [](const auto& test) { return std::string(test.param.name); });

// Servers that speak out of turn: every reply must answer the command just sent, or each
// later reply is taken for the next command's and a refusal turns into acceptance.
struct OutOfTurnCase {
  const char* name;
  SmtpScript script;
};

void PrintTo(const OutOfTurnCase& c, std::ostream* os) { *os << c.name; }

// Each script refuses the recipient, or answers RCPT only out of turn.
SmtpScript refusing(SmtpScript script) {
  script.rcpt = SmtpAnswer::reply(550, "no such user");
  return script;
}

SmtpScript extra_reply_with_greeting() {
  SmtpScript script;
  script.greeting = SmtpAnswer::raw("220 ready\r\n250 extra\r\n");
  return refusing(script);
}

SmtpScript extra_reply_after_greeting() {
  SmtpScript script;
  script.greeting = SmtpAnswer::reply(220, "ready")
                        .followed_by(SmtpAnswer::reply(250, "extra").after(milliseconds(50)));
  return refusing(script);
}

SmtpScript all_replies_at_once() {
  SmtpScript script;
  script.greeting =
      SmtpAnswer::raw("220 ready\r\n250 hello\r\n250 sender ok\r\n250 recipient ok\r\n221 bye\r\n");
  script.helo = script.mail = script.rcpt = script.quit = SmtpAnswer::silence();
  return script;
}

SmtpScript extra_reply_after_rcpt() {
  SmtpScript script;
  script.rcpt = SmtpAnswer::raw("250 ok\r\n550 no such user\r\n");
  return script;
}

SmtpScript trailing_after_quit() {
  SmtpScript script;
  script.quit = SmtpAnswer::raw("221 bye\r\n250 more\r\n");
  return script;
}

SmtpScript trailing_after_quit_later() {
  SmtpScript script;
  script.quit =
      SmtpAnswer::reply(221, "bye").followed_by(SmtpAnswer::reply(250).after(milliseconds(50)));
  return script;
}

class OutOfTurnTest : public SmtpProbeTest, public ::testing::WithParamInterface<OutOfTurnCase> {};

TEST_P(OutOfTurnTest, IsAFailureOfTheAttempt) {
  const SmtpServer server({GetParam().script});
  const Verdict verdict = probe(server);
  EXPECT_NE(verdict, (Verdict{VerdictKind::valid, "Valid"}));
  EXPECT_EQ(verdict, smtp_error("SMTP reply out of turn")) << verdict.message;
}

INSTANTIATE_TEST_SUITE_P(
    Servers, OutOfTurnTest,
    ::testing::Values(OutOfTurnCase{"ExtraReplyWithGreeting", extra_reply_with_greeting()},
                      OutOfTurnCase{"ExtraReplyAfterGreeting", extra_reply_after_greeting()},
                      OutOfTurnCase{"AllRepliesAtOnce", all_replies_at_once()},
                      OutOfTurnCase{"ExtraReplyAfterRcpt", extra_reply_after_rcpt()},
                      OutOfTurnCase{"TrailingAfterQuit", trailing_after_quit()},
                      OutOfTurnCase{"TrailingAfterQuitLater", trailing_after_quit_later()}),
    [](const auto& test) { return std::string(test.param.name); });

// The failure texts are the program's own, whatever the locale: the system's messages for
// socket errors are translated, and a translated timeout would not say "timed out".
struct FailureTextCase {
  const char* name;
  SmtpScript script;
  const char* exchanger;  // kExchanger, or one that has no address
  Verdict expected;
  // Why Wine cannot show the case, where it is skipped; null where it can.
  const char* not_under_wine = nullptr;
};

// Wine passes a reset connection on to the program as the end of the stream.
constexpr const char* kWineHidesResets =
    "Wine reports a connection that the peer reset as one it closed";

SmtpScript resetting_at_greeting() {
  SmtpScript script;
  script.greeting = SmtpAnswer::reset_connection();
  return script;
}

const FailureTextCase kFailureTexts[] = {
    {"Silent", SmtpScript::silent_port(), kExchanger, kTimeout},
    {"Refused", SmtpScript::refusing_port(), kExchanger, smtp_error("Connection refused")},
    {"ClosedAtGreeting", hanging_up(), kExchanger, smtp_error("End of file")},
    {"ResetAtGreeting", resetting_at_greeting(), kExchanger, smtp_error("Connection reset by peer"),
     kWineHidesResets},
    {"NullMx", SmtpScript{}, ".", smtp_error("Host not found (authoritative)")},
    {"NoAddress", SmtpScript{}, "noaddr.example.test.",
     smtp_error("Host not found (authoritative)")},
};

const char* const kLocales[] = {"C", "tr_TR.UTF-8", "de_DE.UTF-8"};

void PrintTo(const FailureTextCase& c, std::ostream* os) { *os << c.name; }

class FailureTextTest
    : public SmtpProbeTest,
      public ::testing::WithParamInterface<std::tuple<FailureTextCase, const char*>> {};

TEST_P(FailureTextTest, SameTextUnderEveryLocale) {
  const auto& [failure, locale_name] = GetParam();
  if (failure.not_under_wine != nullptr && running_under_wine())
    GTEST_SKIP() << failure.not_under_wine;
  const ScopedLocale locale(locale_name);
  ASSERT_TRUE(locale.ok()) << locale_name;
  const SmtpServer server({failure.script});
  VerifierSettings settings = settings_for(server);
  settings.exchanger_hosts["noaddr.example.test."] = {};
  const ProbeStage stage(settings);
  const Verdict verdict = stage.probe(kAddress, failure.exchanger, kSender);
  EXPECT_EQ(verdict, failure.expected) << verdict.message;
}

INSTANTIATE_TEST_SUITE_P(Failures, FailureTextTest,
                         ::testing::Combine(::testing::ValuesIn(kFailureTexts),
                                            ::testing::ValuesIn(kLocales)),
                         [](const auto& test) {
                           std::string name = std::get<0>(test.param).name;
                           // Test names hold letters and digits only: "trTRUTF8".
                           for (const char c : std::string(std::get<1>(test.param)))
                             if (c != '_' && c != '.' && c != '-') name += c;
                           return name;
                         });

SmtpScript closing_after_quit(milliseconds delay) {
  SmtpScript script;
  script.quit = SmtpAnswer::reply(221, "bye").followed_by(SmtpAnswer::hang_up().after(delay));
  return script;
}

// The side that sends the first FIN keeps the connection in TIME_WAIT for a minute or more,
// and thousands of checks toward one exchanger would use up the local ports. The client
// lets the server close first, or resets the connection: after a server that closes at
// once, a little late or much later than the client waits, and after failed attempts.
TEST_F(SmtpProbeTest, LeavesNoTimeWaitOnTheClientSide) {
  struct Case {
    SmtpScript script;
    Verdict expected;
  };
  const std::vector<Case> cases = {
      {SmtpScript::silent_port(), kTimeout},
      {trailing_after_quit(), smtp_error("SMTP reply out of turn")},
      {SmtpScript{}, {VerdictKind::valid, "Valid"}},
      {closing_after_quit(milliseconds(100)), {VerdictKind::valid, "Valid"}},
      {closing_after_quit(milliseconds(3000)), {VerdictKind::valid, "Valid"}},
  };
  std::vector<SmtpScript> scripts;
  for (const auto& c : cases) scripts.push_back(c.script);
  // Only this test's own connections count, each by both its ends as the server saw them:
  // on a busy machine other programs' sockets toward the same port numbers come and go
  // (their clients had those numbers as local ports before this server took them, or
  // take them once it is gone), and their servers' TIME_WAIT is theirs.
  std::vector<TcpConnectionEnds> connections;
  {
    const SmtpServer server(scripts);
    const auto ports = server.ports();
    for (std::size_t i = 0; i < cases.size(); ++i) {
      VerifierSettings settings = settings_for(server);
      settings.smtp_ports = {ports[i]};
      settings.max_retries = 0;
      const ProbeStage stage(settings);
      // The server keeps serving after the client's resets.
      EXPECT_EQ(stage.probe(kAddress, kExchanger, kSender), cases[i].expected) << i;
    }
    std::vector<bool> seen(ports.size(), false);
    for (const auto& connection : server.connections()) {
      if (connection.ends.client.address.empty()) continue;  // reset before it was accepted
      connections.push_back(connection.ends);
      const auto at = std::find(ports.begin(), ports.end(), connection.port) - ports.begin();
      seen[static_cast<std::size_t>(at)] = true;
    }
    // Every port that speaks was heard, so its connection was accepted with both ends
    // known; the client may reset the silent port's before a starved server thread
    // accepts it, which leaves nothing behind.
    for (std::size_t i = 0; i < cases.size(); ++i) {
      if (!cases[i].script.greeting.silent) {
        EXPECT_TRUE(seen[i]) << i;
      }
    }
  }
  // The server is gone; let the last closing handshakes on loopback settle.
  auto counts = client_sockets_of(connections);
  if (!counts) GTEST_SKIP() << "no /proc/net/tcp on this system";
  for (int i = 0; i < 100 && (counts->closing > 0 || counts->established > 0); ++i) {
    std::this_thread::sleep_for(milliseconds(20));
    counts = client_sockets_of(connections);
  }
  EXPECT_EQ(counts->time_wait, 0u);
  EXPECT_EQ(counts->closing, 0u);
  EXPECT_EQ(counts->established, 0u);
}

#ifdef MORVANTA_FD_SHORTAGE_CHILD
// Runs the shortage child with `args` and returns the lines it printed; an exit status
// other than 0 fails the test.
std::vector<std::string> run_shortage_child(const std::vector<std::string>& args) {
  int out[2];
  if (::pipe(out) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  std::vector<std::string> argv_text = {MORVANTA_FD_SHORTAGE_CHILD};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  if (spawned == 0) {
    char chunk[4096];
    ssize_t got = 0;
    while ((got = ::read(out[0], chunk, sizeof chunk)) > 0)
      text.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return {};
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  std::vector<std::string> lines;
  for (std::size_t start = 0, end = 0; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// With the descriptor limit so low that the threads' SMTP clients cannot all exist at
// once, sockets fail with "Too many open files" now and then. That is no verdict about the
// address: every check must still get the exchanger's answer.
TEST_F(SmtpProbeTest, DescriptorShortageIsNoVerdictAboutTheAddress) {
#ifdef MORVANTA_UBSAN_NEEDS_DESCRIPTORS
  GTEST_SKIP() << "UBSan's vptr check needs descriptors of its own";
#endif
  constexpr int kChecks = 500;
  constexpr int kThreads = 16;
  constexpr int kHeadroom = 10;  // descriptors for two or three checks at once
  const SmtpServer server({with_rcpt(SmtpAnswer::reply(550, "no such user"))},
                          SmtpServer::Family::ipv4_only);
  const auto lines = run_shortage_child({std::to_string(target_.port()),
                                         std::to_string(server.ports()[0]), std::to_string(kChecks),
                                         std::to_string(kThreads), std::to_string(kHeadroom)});
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "tight");
  int not_found = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i] == "User Not Found") {
      ++not_found;
    } else {
      ADD_FAILURE() << lines[i];
    }
  }
  EXPECT_EQ(not_found, kChecks);
}
#endif

#ifndef _WIN32
// getaddrinfo reports "host not found" when it cannot open the files and sockets it needs.
// With no descriptor free, the failed lookup is a local failure, not an unknown host.
// Nothing can reach the network here: no socket can be made.
TEST(SmtpClientLookup, FailureWithoutDescriptorsIsLocal) {
#ifdef MORVANTA_UBSAN_NEEDS_DESCRIPTORS
  GTEST_SKIP() << "UBSan's vptr check needs descriptors of its own";
#endif
  VerifierSettings settings;
  SmtpClient client(settings);  // its own descriptors exist before the limit drops
  DescriptorSqueeze squeeze;
  ASSERT_TRUE(squeeze.ok());
  std::error_code failure;
  std::string text;
  try {
    client.connect("localhost", 25);
  } catch (const SmtpError& error) {
    failure = error.code();
    text = error.what();
  }
  ASSERT_TRUE(squeeze.restore());
  EXPECT_TRUE(is_local_resource_failure(failure)) << text;
}
#endif

TEST_F(SmtpProbeTest, WireTranscriptAndRepliesPerRecipient) {
  SmtpScript script;
  script.rcpt = SmtpAnswer::reply(451, "try later");
  script.rcpt_by_address["Anna@Example.test"] = SmtpAnswer::reply(250);
  script.rcpt_by_address["bert@example.test"] = SmtpAnswer::reply(550);
  const SmtpServer server({script});

  EXPECT_EQ(probe(server, "anna@example.test"), (Verdict{VerdictKind::valid, "Valid"}));
  EXPECT_EQ(probe(server, "bert@example.test"),
            (Verdict{VerdictKind::user_not_found, "User Not Found"}));
  EXPECT_EQ(probe(server, "cleo@example.test"),
            (Verdict{VerdictKind::soft_bounce, "Valid (Soft Bounce/Greylisted: 451)"}));

  const auto connections = server.connections();
  ASSERT_EQ(connections.size(), 3u);
  EXPECT_EQ(connections[1].port, server.ports()[0]);
  EXPECT_EQ(connections[1].lines,
            (std::vector<std::string>{"helo probe.example.test", "mail FROM:<probe@example.org>",
                                      "rcpt TO:<bert@example.test>", "quit"}));
}

// Whom the exchanger refused by policy comes beside the verdict: a refused RCPT decides
// nothing, while a refused MAIL or greeting leaves the verdict the Parts' rules give.
TEST_F(SmtpProbeTest, TellsWhomTheExchangerRefusedBesideTheVerdict) {
  struct Case {
    const char* name;
    SmtpScript script;
    Verdict verdict;
    PolicyRefusal refusal;
  };
  SmtpScript refused_sender;
  refused_sender.mail = SmtpAnswer::reply(
      550, "5.1.8 <probe@example.org>: Sender address rejected: Domain not found");
  refused_sender.rcpt = SmtpAnswer::reply(503, "5.5.1 Error: need MAIL command");
  SmtpScript blocked_greeting;
  blocked_greeting.greeting =
      SmtpAnswer::reply(554, "5.7.1 Client host [127.0.0.1] blocked using zen.spamhaus.org");
  const Case cases[] = {
      {"RcptRefusesClient",
       with_rcpt(SmtpAnswer::reply(550, "5.7.606 Access denied, banned sending IP [127.0.0.1]")),
       {VerdictKind::smtp_policy_refusal,
        "Valid Domain (SMTP Error: Refused by the exchanger's policy (550 5.7.606))"},
       PolicyRefusal::client},
      {"MailRefusesSender",
       refused_sender,
       {VerdictKind::smtp_response, "SMTP Response: 503"},
       PolicyRefusal::sender},
      {"GreetingRefusesClient", blocked_greeting, kFailed, PolicyRefusal::client},
      {"NoRefusal",
       with_rcpt(SmtpAnswer::reply(550)),
       {VerdictKind::user_not_found, "User Not Found"},
       PolicyRefusal::none},
  };
  for (const Case& c : cases) {
    const SmtpServer server({c.script});
    const CheckResult result =
        ProbeStage(settings_for(server)).probe_result(kAddress, asking_catch_all());
    EXPECT_EQ(result.verdict, c.verdict) << c.name;
    EXPECT_EQ(result.refusal, c.refusal) << c.name;
    EXPECT_FALSE(result.exchanger_unanswered) << c.name;
    if (c.refusal == PolicyRefusal::client && c.verdict.valid()) {
      // No catch-all answer comes of a refusal, and the dialogue still ends with QUIT.
      EXPECT_EQ(result.catch_all, std::nullopt) << c.name;
      for (const auto& connection : server.connections())
        EXPECT_EQ(connection.lines.back(), "quit") << c.name;
    }
  }
}

TEST_F(SmtpProbeTest, ExchangerWithoutAddress) {
  const SmtpServer server({SmtpScript{}});
  for (const std::string exchanger : {".", "noaddr.example.test."}) {
    VerifierSettings settings = settings_for(server);
    settings.exchanger_hosts["noaddr.example.test."] = {};
    const ProbeStage stage(settings);
    EXPECT_EQ(stage.probe(kAddress, exchanger, kSender),
              smtp_error("Host not found (authoritative)"))
        << exchanger;
  }
  EXPECT_TRUE(server.connections().empty());
}

// The exchanger's first address refuses, the second answers on the same port.
TEST_F(SmtpProbeTest, NextAddressAfterRefusal) {
  struct Case {
    SmtpServer::Family family;
    std::vector<std::string> addresses;
  };
  for (const auto& c : {Case{SmtpServer::Family::ipv6_only, {"127.0.0.1", "::1"}},
                        Case{SmtpServer::Family::ipv4_only, {"::1", "127.0.0.1"}}}) {
    const SmtpServer server({SmtpScript{}}, c.family);
    VerifierSettings settings = settings_for(server);
    settings.exchanger_hosts[kExchanger] = c.addresses;
    const ProbeStage stage(settings);
    EXPECT_EQ(stage.probe(kAddress, kExchanger, kSender), (Verdict{VerdictKind::valid, "Valid"}));
    EXPECT_EQ(server.connections().size(), 1u);
  }
}

// Control characters would let the text after them through as commands of their own.
TEST_F(SmtpProbeTest, ControlCharactersNeverReachTheWire) {
  const SmtpServer server({SmtpScript{}});
  const ProbeStage stage(settings_for(server));
  struct Case {
    std::string address;
    std::string sender;
  };
  for (const auto& c :
       {Case{"anna@example.test>\r\nrcpt TO:<bert@example.test", kSender},
        Case{kAddress, "probe@example.org>\nrset"}, Case{"anna@example.test\t", kSender},
        Case{std::string("anna@example.test\0x", 19), kSender}}) {
    EXPECT_EQ(stage.probe(c.address, kExchanger, c.sender),
              (Verdict{VerdictKind::invalid_syntax, "Invalid Syntax"}));
  }
  EXPECT_TRUE(server.connections().empty());
}

// The network drops during the first sweep: that sweep is repeated without being counted,
// so the server sees four sweeps over its ports instead of three.
TEST_F(SmtpProbeTest, NetworkDropRepeatsSweepUncounted) {
  SmtpServer server({SmtpScript::greeting_code(554), SmtpScript::greeting_code(554)});
  std::atomic<bool> dropped{false};
  server.on_connection([&](std::size_t) {
    if (!dropped.exchange(true)) target_.set_up(false);
  });
  std::atomic<int> waits{0};
  const ProbeStage stage(settings_for(server), [&] {
    ++waits;
    target_.set_up(true);  // the network comes back as soon as the check starts waiting
  });

  EXPECT_EQ(stage.probe(kAddress, kExchanger, kSender), kFailed);
  EXPECT_EQ(waits.load(), 1);
  EXPECT_EQ(server.connections().size(), 4 * server.ports().size());
}

TEST_F(SmtpProbeTest, CancelledWaitPropagates) {
  const SmtpServer server({SmtpScript{}});
  target_.set_up(false);
  std::stop_source stop;
  stop.request_stop();
  const ProbeStage stage(settings_for(server));
  EXPECT_THROW(static_cast<void>(stage.probe(kAddress, kExchanger, kSender, stop.get_token())),
               VerificationCancelled);
  EXPECT_TRUE(server.connections().empty());
}

// Whether the final sweep went unanswered on every port: only time-outs and refusals count,
// and any port that spoke, whatever it said, makes the exchanger answered.
struct UnansweredCase {
  const char* name;
  std::vector<SmtpScript> ports;
  bool unanswered;
};

void PrintTo(const UnansweredCase& c, std::ostream* os) { *os << c.name; }

class UnansweredTest : public SmtpProbeTest,
                       public ::testing::WithParamInterface<UnansweredCase> {};

// Each port attempt is told as it ends, so that a run can see an unanswering network
// long before a check's last sweep.
TEST_P(UnansweredTest, TellsWhetherAnyPortAnswered) {
  const SmtpServer server(GetParam().ports);
  const VerifierSettings settings = settings_for(server);
  std::vector<std::pair<std::string, bool>> attempts;
  CheckOptions options;
  options.on_port_attempt = [&attempts](const std::string& exchanger, bool answered) {
    attempts.emplace_back(exchanger, answered);
  };
  const CheckResult result = ProbeStage(settings).probe_result(kAddress, options);
  EXPECT_EQ(result.exchanger, std::optional<std::string>(kExchanger));
  EXPECT_EQ(result.exchanger_unanswered, GetParam().unanswered);
  ASSERT_FALSE(attempts.empty());
  bool any_answered = false;
  for (const auto& [exchanger, answered] : attempts) {
    EXPECT_EQ(exchanger, kExchanger);
    any_answered |= answered;
  }
  EXPECT_EQ(any_answered, !GetParam().unanswered);
  // Unanswered, every sweep tried every port.
  if (GetParam().unanswered) {
    EXPECT_EQ(attempts.size(),
              GetParam().ports.size() * static_cast<std::size_t>(settings.max_retries + 1));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ports, UnansweredTest,
    ::testing::Values(
        UnansweredCase{"AllSilent", {SmtpScript::silent_port(), SmtpScript::silent_port()}, true},
        UnansweredCase{
            "AllRefusing", {SmtpScript::refusing_port(), SmtpScript::refusing_port()}, true},
        UnansweredCase{
            "SilentAndRefusing", {SmtpScript::silent_port(), SmtpScript::refusing_port()}, true},
        UnansweredCase{
            "OneGreets554", {SmtpScript::silent_port(), SmtpScript::greeting_code(554)}, false},
        UnansweredCase{"OneHangsUp", {SmtpScript::refusing_port(), hanging_up()}, false},
        UnansweredCase{"Accepting", {SmtpScript{}}, false}),
    [](const auto& test) { return std::string(test.param.name); });

// The second RCPT of a catch-all question: asked only after the address was accepted,
// for a random local part at the address's domain, and never a change of the verdict.
struct CatchAllCase {
  const char* name;
  SmtpAnswer address_rcpt;
  SmtpAnswer other_rcpt;
  Verdict verdict;
  std::optional<bool> catch_all;
  std::size_t rcpts;  // RCPT lines on the wire, in the first connection
  std::size_t connections = 1;
  SmtpAnswer quit = SmtpAnswer::reply(221, "bye");
};

void PrintTo(const CatchAllCase& c, std::ostream* os) { *os << c.name; }

// The counted sweeps of a check at the default settings.
const std::size_t kSweeps = static_cast<std::size_t>(VerifierSettings{}.max_retries) + 1;

class CatchAllTest : public SmtpProbeTest, public ::testing::WithParamInterface<CatchAllCase> {};

TEST_P(CatchAllTest, AsksOneMoreRecipientInTheSameDialogue) {
  const CatchAllCase& c = GetParam();
  SmtpScript script;
  script.rcpt = c.other_rcpt;
  script.rcpt_by_address[kAddress] = c.address_rcpt;
  script.quit = c.quit;
  const SmtpServer server({script});
  const CheckResult result =
      ProbeStage(settings_for(server)).probe_result(kAddress, asking_catch_all());
  EXPECT_EQ(result.verdict, c.verdict);
  EXPECT_EQ(result.catch_all, c.catch_all);
  // The question only adds: the same server gives the same verdict without it.
  const SmtpServer unasked({script});
  EXPECT_EQ(ProbeStage(settings_for(unasked)).probe_result(kAddress).verdict, c.verdict);

  const auto connections = server.connections();
  ASSERT_EQ(connections.size(), c.connections);
  std::vector<std::string> rcpts;
  for (const auto& line : connections.front().lines)
    if (line.starts_with("rcpt ")) rcpts.push_back(line);
  ASSERT_EQ(rcpts.size(), c.rcpts);
  EXPECT_EQ(rcpts.front(), std::string("rcpt TO:<") + kAddress + ">");
  if (c.rcpts == 2) {
    const std::string& other = rcpts.back();
    const std::string domain = "@example.test>";
    ASSERT_TRUE(other.ends_with(domain)) << other;
    EXPECT_EQ(other.size(), std::string("rcpt TO:<").size() + kCatchAllLocalLength + domain.size());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, CatchAllTest,
    ::testing::Values(
        CatchAllCase{"AcceptsAnyone",
                     SmtpAnswer::reply(250),
                     SmtpAnswer::reply(250),
                     {VerdictKind::valid, "Valid"},
                     true,
                     2},
        CatchAllCase{"RefusesTheOther",
                     SmtpAnswer::reply(250),
                     SmtpAnswer::reply(550),
                     {VerdictKind::valid, "Valid"},
                     false,
                     2},
        // A transient refusal, or one of the sequence, tells nothing of the other.
        CatchAllCase{"GreylistsTheOther",
                     SmtpAnswer::reply(250),
                     SmtpAnswer::reply(451),
                     {VerdictKind::valid, "Valid"},
                     std::nullopt,
                     2},
        CatchAllCase{"TooManyRecipients",
                     SmtpAnswer::reply(250),
                     SmtpAnswer::reply(452, "4.5.3 Too many recipients"),
                     {VerdictKind::valid, "Valid"},
                     std::nullopt,
                     2},
        CatchAllCase{"BadSequenceForTheOther",
                     SmtpAnswer::reply(250),
                     SmtpAnswer::reply(503),
                     {VerdictKind::valid, "Valid"},
                     std::nullopt,
                     2},
        CatchAllCase{"AddressRefused",
                     SmtpAnswer::reply(550),
                     SmtpAnswer::reply(250),
                     {VerdictKind::user_not_found, "User Not Found"},
                     false,
                     1},
        CatchAllCase{"AddressGreylisted",
                     SmtpAnswer::reply(451),
                     SmtpAnswer::reply(250),
                     {VerdictKind::soft_bounce, "Valid (Soft Bounce/Greylisted: 451)"},
                     std::nullopt,
                     1},
        // The verdict is the one of the dialogue without
        // the question: the port is asked again.
        CatchAllCase{"HangsUpOnTheOther",
                     SmtpAnswer::reply(250),
                     SmtpAnswer::hang_up(),
                     {VerdictKind::valid, "Valid"},
                     std::nullopt,
                     2,
                     2},
        // A server that drops the line after the
        // address's reply: without the question, QUIT
        // finds the line gone and each port attempt
        // fails; with it, each is made twice.
        CatchAllCase{"DropsTheLineAfterTheAddress",
                     SmtpAnswer::reply(250),
                     SmtpAnswer::hang_up(),
                     {VerdictKind::smtp_error, "Valid Domain (SMTP Error: End of file)"},
                     std::nullopt,
                     2,
                     2 * kSweeps,
                     SmtpAnswer::hang_up()}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(SmtpProbeTest, CatchAllNotAskedSendsOneRecipient) {
  const SmtpServer server({SmtpScript{}});
  const CheckResult result = ProbeStage(settings_for(server)).probe_result(kAddress);
  EXPECT_EQ(result.verdict, (Verdict{VerdictKind::valid, "Valid"}));
  EXPECT_EQ(result.catch_all, std::nullopt);
  EXPECT_EQ(server.connections().front().lines,
            (std::vector<std::string>{"helo probe.example.test", "mail FROM:<probe@example.org>",
                                      "rcpt TO:<anna@example.test>", "quit"}));
}

// The exchanger's addresses are looked up once per check, however many ports and sweeps
// follow, and the lookup ends with the SMTP time-out even where the system's resolver
// would wait minutes (30 s five times here).
TEST_F(SmtpProbeTest, ExchangerIsLookedUpOncePerCheckWithinTheTimeout) {
  DnsServer resolver;
  resolver.set_silent("mx.silent.test");
  const TempResolvConf patient =
      TempResolvConf::holding("nameserver 127.0.0.1:" + std::to_string(resolver.port()) +
                              "\noptions timeout:30 attempts:5\n");
  const SmtpServer server({SmtpScript{}, SmtpScript{}, SmtpScript{}, SmtpScript{}});
  VerifierSettings settings = settings_for(server);
  settings.system_resolv_conf = patient.path();
  const ProbeStage stage(settings);
  EXPECT_EQ(stage.probe(kAddress, "mx.silent.test.", kSender),
            smtp_error("Host not found (non-authoritative), try again later"));
  // One question for its IPv4 and one for its IPv6 addresses, once.
  EXPECT_EQ(resolver.queries("mx.silent.test"), 2);
  EXPECT_TRUE(server.connections().empty());

  // A name the system's resolver knows is reached at the address it gives.
  DnsServer::Reply address;
  address.answers.push_back(DnsServer::Record::a("", {127, 0, 0, 1}));
  resolver.set_reply("mx.known.test", address);
  EXPECT_EQ(stage.probe(kAddress, "mx.known.test.", kSender),
            (Verdict{VerdictKind::valid, "Valid"}));
  EXPECT_EQ(resolver.queries("mx.known.test"), 2);
}

// An exchanger that answers every command just before the time-out and resets at QUIT
// holds a check for every port of every sweep; the stage's budget ends it, and the rules
// of the sweep then decide with the failures so far.
TEST_F(SmtpProbeTest, TarpitEndsWithTheStageBudget) {
  const milliseconds timeout{100};
  const milliseconds step = timeout / 2;
  SmtpScript tarpit;
  tarpit.greeting = SmtpAnswer::reply(220).after(step);
  tarpit.helo = SmtpAnswer::reply(250).after(step);
  tarpit.mail = SmtpAnswer::reply(250).after(step);
  tarpit.rcpt = SmtpAnswer::reply(250).after(step);
  tarpit.quit = SmtpAnswer::reset_connection().after(step);
  const std::size_t every_attempt = std::size_t{3} * 4;
  struct Case {
    std::optional<milliseconds> budget;
    Verdict verdict;
    bool all_attempts;
  };
  const std::vector<Case> cases = {
      // The built-in budget: cut by its deadline, which reads as a time-out.
      {std::nullopt, {VerdictKind::smtp_timeout, "Valid Domain (SMTP Timeout)"}, false},
      // Room for every attempt: each ends with the reset.
      {std::chrono::hours(1), smtp_error("Connection reset by peer"), true},
  };
  for (const auto& c : cases) {
    const SmtpServer server({tarpit, tarpit, tarpit, tarpit});
    VerifierSettings settings = settings_for(server);
    settings.smtp_timeout = timeout;
    settings.smtp_stage_budget = c.budget;
    EXPECT_EQ(ProbeStage(settings).probe(kAddress, kExchanger, kSender), c.verdict);
    if (c.all_attempts) {
      EXPECT_EQ(server.connections().size(), every_attempt);
    } else {
      EXPECT_LT(server.connections().size(), every_attempt);
      EXPECT_GT(server.connections().size(), 1U);
    }
  }
}

// A wait for a place at a busy exchanger is no time of the stage's: a check that waited
// longer than its whole budget for its first session still has every sweep to come. Here
// the first session greets 554, which ends that sweep without a verdict, and the next one
// serves.
TEST_F(SmtpProbeTest, WaitForASessionPlaceCostsTheBudgetNothing) {
  SmtpServer server({SmtpScript{}}, SmtpServer::Family::ipv4_only);
  server.set_scripts(0, {SmtpScript::greeting_code(554), SmtpScript{}});
  VerifierSettings settings = settings_for(server);
  settings.exchanger_hosts[kExchanger] = {"127.0.0.1"};
  settings.smtp_stage_budget = milliseconds(300);
  settings.sessions_initial = 1;
  settings.sessions_max = 1;
  ExchangerSessions sessions(settings);
  // Another check's session holds the exchanger's only place for twice the budget.
  ExchangerSessions::Place held = sessions.acquire("127.0.0.1", server.ports().front(), {});
  std::jthread release([&held] {
    std::this_thread::sleep_for(milliseconds(600));
    held.release();
  });
  CheckOptions options;
  options.sessions = &sessions;
  EXPECT_EQ(ProbeStage(settings).probe_result(kAddress, options).verdict,
            (Verdict{VerdictKind::valid, "Valid"}));
  EXPECT_EQ(server.connections().size(), 2U);
}

// The budget counts only while the stage talks: waits for the network, for this
// computer's resources or for a place at the exchanger cost nothing, nor does a sweep that
// a loss of the network voids.
TEST(SmtpStageBudget, CountsOnlyWhileTheStageTalks) {
  using namespace std::chrono_literals;
  const auto t0 = SmtpStageBudget::Clock::time_point{} + 1h;
  SmtpStageBudget budget(10s);
  budget.begin_sweep(t0);
  EXPECT_EQ(budget.deadline(), t0 + 10s);
  budget.pause(t0 + 4s);
  budget.resume(t0 + 100s);
  EXPECT_EQ(budget.deadline(), t0 + 106s);
  EXPECT_FALSE(budget.spent(t0 + 105s));
  EXPECT_TRUE(budget.spent(t0 + 106s));
  budget.pause(t0 + 103s);  // 3 s left
  budget.begin_sweep(t0 + 200s);
  budget.pause(t0 + 202s);
  budget.void_sweep();  // the sweep's 2 s come back
  budget.begin_sweep(t0 + 300s);
  EXPECT_EQ(budget.deadline(), t0 + 303s);
  budget.give_back(2s);  // a wait for a place at the exchanger, inside an attempt
  EXPECT_EQ(budget.deadline(), t0 + 305s);
  budget.pause(t0 + 310s);
  EXPECT_TRUE(budget.spent());
}

// The built-in budget is the worst case that still ends in an answer, and follows the
// time-out and the ports; a budget in the settings replaces it.
TEST(SmtpStageBudget, BuiltInIsTheLongestLegitimateStage) {
  using namespace std::chrono_literals;
  VerifierSettings settings;
  EXPECT_EQ(smtp_stage_budget(settings), 191s);
  settings.smtp_timeout = 2s;
  EXPECT_EQ(smtp_stage_budget(settings), 39s);
  settings.smtp_ports = {25};
  EXPECT_EQ(smtp_stage_budget(settings), 21s);
  settings.smtp_stage_budget = 5s;
  EXPECT_EQ(smtp_stage_budget(settings), 5s);
}

}  // namespace

}  // namespace morvanta
