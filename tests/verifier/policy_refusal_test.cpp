#include "verifier/policy_refusal.h"

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "verifier/smtp_reply_parser.h"

namespace morvanta {

namespace {

// Returns the one reply that the parser makes of `octets`.
SmtpReply parse_reply(std::string_view octets) {
  SmtpReplyParser parser;
  parser.feed(octets);
  EXPECT_EQ(parser.state(), SmtpReplyParser::State::complete) << octets;
  return parser.take();
}

// Returns a reply of these lines, each ended by CR LF, as the parser makes it.
SmtpReply reply_of(const std::vector<std::string>& lines) {
  std::string octets;
  for (const std::string& line : lines) octets += line + "\r\n";
  return parse_reply(octets);
}

// The enhanced status code of a reply's first line (RFC 3463 section 2), where the server
// gives one, and the lines that look like one but are not.
struct EnhancedCase {
  const char* line;
  int code;
  std::optional<EnhancedStatus> expected;
};

void PrintTo(const EnhancedCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class EnhancedStatusTest : public ::testing::TestWithParam<EnhancedCase> {};

TEST_P(EnhancedStatusTest, ReadFromTheFirstLine) {
  EXPECT_EQ(parse_enhanced_status(GetParam().line, GetParam().code), GetParam().expected);
}

constexpr EnhancedStatus kPolicy{5, 7, 1};

INSTANTIATE_TEST_SUITE_P(
    Lines, EnhancedStatusTest,
    ::testing::Values(EnhancedCase{"550 5.7.1 Service unavailable", 550, kPolicy},
                      EnhancedCase{"550-5.7.1 first line of several", 550, kPolicy},
                      EnhancedCase{"550 5.7.1", 550, kPolicy},
                      EnhancedCase{"550 5.7.606 Access denied", 550, EnhancedStatus{5, 7, 606}},
                      EnhancedCase{"250 2.1.5 Ok", 250, EnhancedStatus{2, 1, 5}},
                      EnhancedCase{"451 4.7.1 try later", 451, EnhancedStatus{4, 7, 1}},
                      EnhancedCase{"550 5.000.999 zeros", 550, EnhancedStatus{5, 0, 999}},
                      // The class must be the reply's own, and one of 2, 4 and 5.
                      EnhancedCase{"550 4.7.1 contradicts", 550, std::nullopt},
                      EnhancedCase{"354 3.0.0 no such class", 354, std::nullopt},
                      // Subject and detail have one to three digits, and the code ends at
                      // a space or at the end of the line.
                      EnhancedCase{"550 5.7.1234 four digits", 550, std::nullopt},
                      EnhancedCase{"550 5.1234.1 four digits", 550, std::nullopt},
                      EnhancedCase{"550 5.7 no detail", 550, std::nullopt},
                      EnhancedCase{"550 5..1 empty subject", 550, std::nullopt},
                      EnhancedCase{"550 5.7.1. trailing dot", 550, std::nullopt},
                      EnhancedCase{"550 5.7.1x glued", 550, std::nullopt},
                      EnhancedCase{"550 5.7.", 550, std::nullopt},
                      EnhancedCase{"550  5.7.1 two spaces", 550, std::nullopt},
                      EnhancedCase{"550 x5.7.1 not first", 550, std::nullopt},
                      EnhancedCase{"550 user unknown", 550, std::nullopt},
                      EnhancedCase{"550", 550, std::nullopt},
                      EnhancedCase{"550 ", 550, std::nullopt},
                      EnhancedCase{"5505.7.1 no separator", 550, std::nullopt},
                      // A first line of another code than the reply's says nothing of it.
                      EnhancedCase{"451 4.7.1 other code", 550, std::nullopt}));

TEST(EnhancedStatus, ComesFromTheFirstLineOfAReply) {
  EXPECT_EQ(reply_of({"550-5.7.1 first", "550 5.7.1 second"}).enhanced, kPolicy);
  EXPECT_EQ(reply_of({"550-first", "550 5.7.1 second"}).enhanced, std::nullopt);
  EXPECT_EQ(reply_of({"550 5.7.1 alone"}).enhanced, kPolicy);
  EXPECT_EQ(reply_of({"hello 5.7.1"}).enhanced, std::nullopt);
  EXPECT_EQ(enhanced_status_text(EnhancedStatus{5, 7, 606}), "5.7.606");
}

// Replies to RCPT as large providers, common servers and block-list services give them:
// the words that tell a refusal of this computer or of the sender from one of the
// mailbox. Only a 550 is read again: it alone would otherwise be "User Not Found".
struct RefusalCase {
  const char* name;
  std::vector<std::string> lines;
  PolicyRefusal expected;
  const char* text;  // the failure text of the port attempt, for a refusal
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RcptRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RcptRefusalTest, TellsWhomTheExchangerRefuses) {
  const SmtpReply reply = reply_of(GetParam().lines);
  EXPECT_EQ(rcpt_policy_refusal(reply), GetParam().expected);
  if (GetParam().expected != PolicyRefusal::none) {
    EXPECT_EQ(policy_refusal_text(reply), GetParam().text);
  }
}

const RefusalCase kRcptReplies[] = {
    // This computer, by its address: block lists (Postfix's reject_rbl_client with a 550,
    // Exim's dnslists, the list services' own words), bans and reputation.
    {"PostfixBlockList",
     {"550 5.7.1 Service unavailable; Client host [203.0.113.5] blocked using "
      "zen.spamhaus.org; https://www.spamhaus.org/query/ip/203.0.113.5"},
     PolicyRefusal::client,
     "Refused by the exchanger's policy (550 5.7.1)"},
    {"MicrosoftBannedIp",
     {"550 5.7.606 Access denied, banned sending IP [203.0.113.5]. To request removal from "
      "this list please visit https://sender.office.com/"},
     PolicyRefusal::client,
     "Refused by the exchanger's policy (550 5.7.606)"},
    {"MicrosoftBannedSender",
     {"550 5.7.511 Access denied, banned sender[203.0.113.5]. To request removal from this "
      "list please forward this message to delist@messaging.microsoft.com"},
     PolicyRefusal::client,
     "Refused by the exchanger's policy (550 5.7.511)"},
    {"GoogleNotAuthorised",
     {"550-5.7.1 [203.0.113.5] The IP you're using to send mail is not authorized to",
      "550-5.7.1 send email directly to our servers. Please use the SMTP relay at your",
      "550 5.7.1 service provider instead. Learn more at https://support.google.com/mail"},
     PolicyRefusal::client,
     "Refused by the exchanger's policy (550 5.7.1)"},
    {"GoogleLowReputation",
     {"550-5.7.1 [203.0.113.5] Our system has detected that this message is likely",
      "550 5.7.1 unsolicited mail. The IP address has a very low reputation."},
     PolicyRefusal::client,
     "Refused by the exchanger's policy (550 5.7.1)"},
    {"NoReverseDns",
     {"550 5.7.25 [203.0.113.5] The IP address sending this message does not have a PTR "
      "record setup"},
     PolicyRefusal::client,
     "Refused by the exchanger's policy (550 5.7.25)"},
    {"PostfixUnknownClient",
     {"550 5.7.1 Client host rejected: cannot find your reverse hostname, [203.0.113.5]"},
     PolicyRefusal::client,
     "Refused by the exchanger's policy (550 5.7.1)"},
    {"RelayDeniedIsPolicy",
     {"550 5.7.1 Relaying denied"},
     PolicyRefusal::client,
     "Refused by the exchanger's policy (550 5.7.1)"},
    // Without an enhanced code the words alone tell.
    {"SpamcopListing",
     {"550 Your IP 203.0.113.5 is listed at bl.spamcop.net"},
     PolicyRefusal::client,
     "Refused by the exchanger's policy (550)"},
    {"BarracudaBlackList",
     {"550 Rejected because 203.0.113.5 is in a black list at b.barracudacentral.org"},
     PolicyRefusal::client,
     "Refused by the exchanger's policy (550)"},
    {"DynamicAddresses",
     {"550 Mail from dynamic IP addresses is not accepted; use your provider's relay"},
     PolicyRefusal::client,
     "Refused by the exchanger's policy (550)"},
    {"ResidentialRange",
     {"550 residential address range, see http://www.example.net/rbl"},
     PolicyRefusal::client,
     "Refused by the exchanger's policy (550)"},
    {"HeloRejected",
     {"550 <probe>: Helo command rejected: need fully-qualified hostname"},
     PolicyRefusal::client,
     "Refused by the exchanger's policy (550)"},
    // The sender address: Postfix's reject_unknown_sender_domain (RFC 7505 section 4.2
    // names x.7.27 for a sender domain with a null MX), a bad sender mailbox, Exim's
    // sender verification.
    {"PostfixUnknownSenderDomain",
     {"550 5.1.8 <verify@example.com>: Sender address rejected: Domain not found"},
     PolicyRefusal::sender,
     "Refused by the exchanger's policy (550 5.1.8)"},
    {"PostfixSenderNullMx",
     {"550 5.7.27 <verify@example.com>: Sender address rejected: Domain example.com does not "
      "accept mail (nullMX)"},
     PolicyRefusal::sender,
     "Refused by the exchanger's policy (550 5.7.27)"},
    {"BadSenderMailbox",
     {"550 5.1.7 The sender's mailbox does not exist"},
     PolicyRefusal::sender,
     "Refused by the exchanger's policy (550 5.1.7)"},
    {"SenderAccessDenied",
     {"550 5.7.1 <verify@example.com>: Sender address rejected: Access denied"},
     PolicyRefusal::sender,
     "Refused by the exchanger's policy (550 5.7.1)"},
    {"EximSenderVerify",
     {"550-Verification failed for <verify@example.com>", "550 Sender verify failed"},
     PolicyRefusal::sender,
     "Refused by the exchanger's policy (550)"},
    // The mailbox itself: these keep "User Not Found", even where their words would
    // otherwise say something of the client, because the code says it is the mailbox.
    {"PostfixUnknownUser",
     {"550 5.1.1 <anna@example.test>: Recipient address rejected: User unknown in local "
      "recipient table"},
     PolicyRefusal::none,
     ""},
    {"GoogleNoSuchAccount",
     {"550-5.1.1 The email account that you tried to reach does not exist. Please try",
      "550 5.1.1 double-checking the recipient's email address for typos"},
     PolicyRefusal::none,
     ""},
    {"MicrosoftDirectoryBlocking",
     {"550 5.4.1 Recipient address rejected: Access denied. AS(201806281)"},
     PolicyRefusal::none,
     ""},
    {"DisabledMailbox",
     {"550 5.2.1 The email account that you tried to reach is disabled"},
     PolicyRefusal::none,
     ""},
    {"MailboxCodeWinsOverWords",
     {"550 5.1.1 <anna@example.test>: user unknown, not listed in the directory"},
     PolicyRefusal::none,
     ""},
    {"PlainNoSuchUser", {"550 No such user here"}, PolicyRefusal::none, ""},
    {"SendmailUnknown", {"550 5.0.0 <anna@example.test>... User unknown"}, PolicyRefusal::none, ""},
    // Words inside other words are no match.
    {"WordsInsideWords",
     {"550 mailbox unavailable: verbless probanned listedly"},
     PolicyRefusal::none,
     ""},
    // Other codes keep their own verdicts ("SMTP Response: 554" and the like).
    {"BlockListAt554",
     {"554 5.7.1 Service unavailable; Client host [203.0.113.5] blocked using zen.spamhaus.org"},
     PolicyRefusal::none,
     ""},
    {"BlockListAt553",
     {"553 5.7.1 [BL21] Connections will not be accepted from 203.0.113.5, because the ip is "
      "in Spamhaus's list"},
     PolicyRefusal::none,
     ""},
    {"TransientPolicy", {"451 4.7.1 Greylisted, try again later"}, PolicyRefusal::none, ""},
    {"Accepted", {"250 2.1.5 Ok"}, PolicyRefusal::none, ""},
};

INSTANTIATE_TEST_SUITE_P(Replies, RcptRefusalTest, ::testing::ValuesIn(kRcptReplies),
                         [](const auto& test) { return std::string(test.param.name); });

// Replies to MAIL: a permanent refusal tells that the exchanger refuses the sender, or,
// by its words, this computer; a transient one and a bad sequence tell neither.
TEST(MailRefusal, PermanentRefusalsOnly) {
  EXPECT_EQ(mail_policy_refusal(reply_of({"250 2.1.0 Ok"})), PolicyRefusal::none);
  EXPECT_EQ(mail_policy_refusal(
                reply_of({"550 5.1.8 <verify@example.com>: Sender address rejected: Domain not "
                          "found"})),
            PolicyRefusal::sender);
  EXPECT_EQ(mail_policy_refusal(reply_of({"553 5.1.8 Domain of sender address does not exist"})),
            PolicyRefusal::sender);
  EXPECT_EQ(mail_policy_refusal(reply_of({"550 rejected"})), PolicyRefusal::sender);
  EXPECT_EQ(mail_policy_refusal(
                reply_of({"554 5.7.1 Client host [203.0.113.5] blocked using bl.example.net"})),
            PolicyRefusal::client);
  EXPECT_EQ(mail_policy_refusal(reply_of({"451 4.1.8 Sender address rejected: try later"})),
            PolicyRefusal::none);
  EXPECT_EQ(mail_policy_refusal(reply_of({"503 5.5.1 Error: send HELO/EHLO first"})),
            PolicyRefusal::none);
}

// Greetings other than 220: a permanent one that refuses this computer tells so; a busy
// or closing exchanger refuses no one.
TEST(GreetingRefusal, ClientRefusalsOnly) {
  EXPECT_EQ(greeting_policy_refusal(reply_of(
                {"554 5.7.1 mx.example.test: Client host [203.0.113.5] blocked using zen"})),
            PolicyRefusal::client);
  EXPECT_EQ(greeting_policy_refusal(reply_of({"554 Your IP is listed by bl.example.net"})),
            PolicyRefusal::client);
  EXPECT_EQ(greeting_policy_refusal(reply_of({"554 mx.example.test ESMTP not accepting mail"})),
            PolicyRefusal::none);
  EXPECT_EQ(greeting_policy_refusal(reply_of({"421 4.7.0 Too many concurrent SMTP connections"})),
            PolicyRefusal::none);
}

}  // namespace

}  // namespace morvanta
