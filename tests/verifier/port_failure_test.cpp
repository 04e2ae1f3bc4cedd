// The kind of a port attempt's failure comes from its error code, and its verdict's text
// from the failure's own text. Before kinds existed, the verdict was told from the text
// alone: a failure whose text mentions "time" was a timeout. These tests hold the two
// rules side by side for every failure the SMTP client can meet, so that neither a new
// code nor a new text can make them part.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <asio/error.hpp>
#include <gtest/gtest.h>

#include "support/scoped_locale.h"
#include "utils/net/net_errors.h"
#include "utils/text/ascii.h"
#include "verifier/policy_refusal.h"
#include "verifier/smtp_client.h"
#include "verifier/smtp_probe.h"
#include "verifier/smtp_reply_parser.h"
#include "verifier/socks5_reply.h"

namespace morvanta {

namespace {

// The rule of the texts: a failure whose text mentions time is a timeout.
bool text_says_timeout(const std::string& text) {
  return ascii::to_lower(text).find("time") != std::string::npos;
}

// One failure that a port attempt can end with, and where it came from.
struct Met {
  std::string name;
  PortFailure failure;
};

using Failures = std::vector<Met>;

// Every socket, resolver and stream error in each category the client's errors come in:
// the values cover errno and, on Windows, the Windows Sockets codes and the system errors
// of the network stack.
std::vector<std::error_code> every_code() {
  struct Range {
    int first;
    int last;
  };
  const Range ranges[] = {
      {0, 200},
#ifdef _WIN32
      {10000, 11100},
      {1200, 1250},
#endif
  };
  std::vector<std::error_code> codes;
  for (const Range& range : ranges) {
    for (int value = range.first; value <= range.last; ++value) {
      codes.emplace_back(value, asio::error::get_system_category());
      codes.emplace_back(value, std::system_category());
      codes.emplace_back(value, std::generic_category());
      codes.emplace_back(value, asio::error::get_netdb_category());
      codes.emplace_back(value, asio::error::get_addrinfo_category());
      codes.emplace_back(value, asio::error::get_misc_category());
    }
  }
  return codes;
}

std::string name_of(const std::error_code& code) {
  return std::string(code.category().name()) + " " + std::to_string(code.value());
}

// SmtpError and std::system_error of every code, as the socket, the resolver and the
// deadline throw them.
Failures of_codes() {
  Failures met;
  for (const std::error_code& code : every_code()) {
    met.push_back({"SmtpError " + name_of(code), port_failure(SmtpError(code))});
    met.push_back({"system_error " + name_of(code), port_failure(std::system_error(code))});
  }
  return met;
}

// The texts that the client throws of its own: the reader's bounds, the command guard,
// octets out of turn, its proxy faults, and what neither SmtpError nor std::system_error.
Failures of_client_texts() {
  const std::string texts[] = {
      "SMTP command holds a control character",
      "SMTP reply out of turn",
      "SMTP reply longer than " + std::to_string(SmtpReplyParser::kMaxReplyLines) + " lines",
      "SMTP reply line longer than " + std::to_string(SmtpReplyParser::kMaxReplyLineLength) +
          " octets",
      "Proxy: reply out of turn",
      "Proxy: the user name or password is longer than 255 octets",
      "Proxy: closed the connection before answering CONNECT",
      "Proxy: the exchanger's name cannot be sent",
  };
  Failures met;
  for (const std::string& text : texts) met.push_back({text, port_failure(SmtpError(text))});
  met.push_back({"runtime_error", port_failure(std::runtime_error("timed out"))});
  met.push_back({"bad_alloc", port_failure(std::bad_alloc())});
  return met;
}

// The texts of every SOCKS5 reply that refuses or is malformed: a CONNECT that the proxy
// refuses for the destination fails the attempt with its text (SmtpError), and one that it
// refuses for its own part, once repeated too often, as "Proxy: {reason}".
Failures of_proxy_replies() {
  std::set<std::string> texts;
  const auto keep = [&texts](const SocksJudgement& judgement) {
    if (judgement.kind == SocksJudgement::Kind::refused ||
        judgement.kind == SocksJudgement::Kind::malformed)
      texts.insert(judgement.text);
  };
  for (int first = 0; first <= 0xFF; ++first) {
    for (int second = 0; second <= 0xFF; ++second) {
      const std::uint8_t reply[] = {static_cast<std::uint8_t>(first),
                                    static_cast<std::uint8_t>(second)};
      keep(judge_method_reply(reply, false));
      keep(judge_method_reply(reply, true));
      keep(judge_auth_reply(reply));
    }
  }
  for (const int version : {4, 5, 6}) {
    for (int rep = 0; rep <= 0xFF; ++rep) {
      for (const int reserved : {0, 1}) {
        for (const int type : {0, 1, 2, 3, 4, 5}) {
          std::vector<std::uint8_t> reply(kSocksMaxConnectReply, 0);
          reply[0] = static_cast<std::uint8_t>(version);
          reply[1] = static_cast<std::uint8_t>(rep);
          reply[2] = static_cast<std::uint8_t>(reserved);
          reply[3] = static_cast<std::uint8_t>(type);
          keep(judge_connect_reply(reply));
        }
      }
    }
  }
  for (int rep = 0; rep <= 0xFF; ++rep)
    texts.insert(socks_reply_text(static_cast<std::uint8_t>(rep)));
  Failures met;
  for (const std::string& text : texts) {
    met.push_back({text, port_failure(SmtpError(asio::error::connection_refused, text))});
    met.push_back({"answered " + text,
                   {PortFailureKind::error, "Proxy: " + ProxyError::answered(text).reason()}});
  }
  return met;
}

// Returns the reply that the parser makes of `line` and its CR LF.
SmtpReply reply_of(const std::string& line) {
  SmtpReplyParser parser;
  parser.feed(line + "\r\n");
  EXPECT_EQ(parser.state(), SmtpReplyParser::State::complete) << line;
  return parser.take();
}

// The failures of RCPTs that the exchanger refused by its policy, with and without an
// enhanced status code.
Failures of_policy_refusals() {
  Failures met;
  const auto refusal = [&met](const std::string& line) {
    const SmtpReply reply = reply_of(line);
    met.push_back({line, {PortFailureKind::policy_refusal, policy_refusal_text(reply)}});
  };
  for (int subject = 0; subject <= 9; ++subject)
    for (int detail = 0; detail <= 999; detail += 7)
      refusal("550 5." + std::to_string(subject) + "." + std::to_string(detail) + " refused");
  refusal("550 Client host rejected: timed out in the list");
  refusal("550 refused");
  return met;
}

struct Source {
  const char* name;
  std::function<Failures()> failures;
  bool timeouts;  // whether some of the failures are timeouts
};

void PrintTo(const Source& source, std::ostream* out) { *out << source.name; }

class PortFailureRules : public ::testing::TestWithParam<Source> {};

// The kind says timeout exactly where the text does, and the verdict's text is the one
// the text rule made: "Valid Domain (SMTP Timeout)" for a timeout, else the failure's
// text inside "Valid Domain (SMTP Error: ...)". A refusal by policy keeps a kind of its own.
TEST_P(PortFailureRules, KindAndTextAgree) {
  // The system's own messages are translated; the failure's text never is.
  const ScopedLocale locale("de_DE.UTF-8");
  ASSERT_TRUE(locale.ok());
  const Failures met = GetParam().failures();
  ASSERT_FALSE(met.empty());
  std::size_t timeouts = 0;
  for (const Met& m : met) {
    const bool timeout = text_says_timeout(m.failure.text);
    EXPECT_EQ(m.failure.kind == PortFailureKind::timeout, timeout)
        << m.name << ": " << m.failure.text;
    if (timeout) ++timeouts;
    const Verdict verdict = undecided_verdict(m.failure);
    EXPECT_TRUE(verdict.valid()) << m.name;
    if (m.failure.kind == PortFailureKind::timeout) {
      EXPECT_EQ(verdict, (Verdict{VerdictKind::smtp_timeout, "Valid Domain (SMTP Timeout)"}))
          << m.name;
    } else {
      const VerdictKind kind = m.failure.kind == PortFailureKind::policy_refusal
                                   ? VerdictKind::smtp_policy_refusal
                                   : VerdictKind::smtp_error;
      EXPECT_EQ(verdict, (Verdict{kind, "Valid Domain (SMTP Error: " + m.failure.text + ")"}))
          << m.name;
    }
  }
  // Only a timeout's code makes a timeout.
  EXPECT_EQ(timeouts > 0, GetParam().timeouts);
}

INSTANTIATE_TEST_SUITE_P(Client, PortFailureRules,
                         ::testing::Values(Source{"Codes", of_codes, true},
                                           Source{"ClientTexts", of_client_texts, false},
                                           Source{"ProxyReplies", of_proxy_replies, false},
                                           Source{"PolicyRefusals", of_policy_refusals, false}),
                         [](const auto& test) { return std::string(test.param.name); });

// A failure that is no timeout by its code stays one of the text's kind, whatever words the
// exchanger or a proxy put in it; a timeout's code makes a timeout whatever its text.
TEST(PortFailure, KindComesFromTheCode) {
  EXPECT_EQ(port_failure(SmtpError(asio::error::timed_out)),
            (PortFailure{PortFailureKind::timeout, kTimedOutText}));
  EXPECT_EQ(port_failure(std::system_error(std::make_error_code(std::errc::timed_out))),
            (PortFailure{PortFailureKind::timeout, kTimedOutText}));
  EXPECT_EQ(port_failure(SmtpError(asio::error::connection_refused)),
            (PortFailure{PortFailureKind::error, "Connection refused"}));
  EXPECT_EQ(port_failure(std::runtime_error("timed out")),
            (PortFailure{PortFailureKind::error, "SMTP client failure"}));
  EXPECT_EQ(undecided_verdict(std::nullopt),
            (Verdict{VerdictKind::connection_failed, "SMTP Connection Failed"}));
}

}  // namespace

}  // namespace morvanta
