/*
 * Builds DNS replies octet by octet and checks the verdict of judge_mx_reply on them: MX records,
 * one of the outcomes without them, or a refusal with its reason. Small helpers return byte
 * strings that operator+ joins into names, records and whole messages. The tables pair each
 * message with its verdict, and a single parameterized test judges them all. Some cases point into
 * the message by offset, so they depend on the exact sizes the helpers produce. A last test cuts a
 * good reply at each length.
 */
#include "verifier/dns_reply.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace morvanta {

// GoogleTest finds PrintTo by argument-dependent lookup, which does not search an unnamed
// namespace nested in the type's own. The printers for the library's types therefore stand outside
// it, and those for the types of the tests inside.
static void PrintTo(const MxRecord& record, std::ostream* out) {
  *out << record.preference << " " << record.exchange;
}

// The kind's value is the index, so the names must stand in the order of the enumerators, and a
// kind added there needs its name here.
void PrintTo(MxReplyKind kind, std::ostream* out) {
  static constexpr const char* kNames[] = {"Records", "NxDomain", "NoData", "NoMxRecords",
                                           "ServerFailed"};
  *out << kNames[static_cast<int>(kind)];
}

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* kAsked = "mail.example.test";
constexpr std::uint16_t kQuestionName = 12;  // where the question's name starts
constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kTypeCname = 5;
constexpr std::uint16_t kTypeSoa = 6;
constexpr std::uint16_t kTypeMx = 15;
constexpr std::uint16_t kTypeDname = 39;
constexpr std::uint16_t kTypeRrsig = 46;
constexpr std::uint16_t kClassIn = 1;
constexpr std::uint16_t kClassChaos = 3;
// Flags of a reply (RFC 1035 section 4.1.1): QR, RD, RA, and an RCODE in the low bits.
constexpr std::uint16_t kReply = 0x8180;
constexpr std::uint16_t kFlagTc = 0x0200;
// The opcode is the four-bit field that starts at bit 11, so 2 << 11 is 0x1000 and sets opcode 2
// without touching the RCODE.
constexpr std::uint16_t kOpcodeStatus = 2 << 11;

// Takes the left side by value, so in a chain of sums each temporary is moved on and extended
// rather than copied.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Network byte order, high octet first: 300 becomes 01 2C.
Bytes u16(std::uint16_t value) {
  return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xff)};
}

// The labels of a dotted name, each behind its length, without the root's zero octet.
Bytes labels(std::string_view dotted) {
  // "mail.example.test" gives 4 mail 7 example 4 test. An empty text gives no octets, which lets
  // name("") be the root's single zero. Lengths are not checked: a label must stay within 63
  // octets, as the two top bits of the length octet mark pointers and reserved types.
  Bytes out;
  while (!dotted.empty()) {
    const auto dot = dotted.find('.');
    const auto label = dotted.substr(0, dot);
    out.push_back(static_cast<std::uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
    dotted = dot == std::string_view::npos ? std::string_view{} : dotted.substr(dot + 1);
  }
  return out;
}

// An uncompressed name (RFC 1035 section 3.1); "" is the root.
Bytes name(std::string_view dotted) { return labels(dotted) + Bytes{0}; }

// A compression pointer (RFC 1035 section 4.1.4).
Bytes ptr(std::uint16_t offset) { return u16(static_cast<std::uint16_t>(0xC000 | offset)); }

// Twelve octets: an arbitrary ID, the flags and four counts. The counts of the authority and
// additional sections stay zero, also where a case appends octets after the answers. The other two
// are written as given, so a case can announce more records than it holds.
Bytes header(std::uint16_t flags, std::uint16_t qdcount, std::uint16_t ancount) {
  return u16(0x1234) + u16(flags) + u16(qdcount) + u16(ancount) + u16(0) + u16(0);
}

// The defaults ask what the judge is told was asked; a case overrides one of them to make the
// reply answer another question.
Bytes question(std::string_view asked = kAsked, std::uint16_t type = kTypeMx,
               std::uint16_t qclass = kClassIn) {
  return name(asked) + u16(type) + u16(qclass);
}

// A resource record (RFC 1035 section 4.1.3) with a TTL of 300.
Bytes rr(const Bytes& owner, std::uint16_t type, const Bytes& rdata,
         std::uint16_t rclass = kClassIn) {
  // The TTL has 32 bits, hence the two halves 0 and 300. Ten octets stand between the owner and
  // the data, so behind a two-octet pointer the data starts at 12 and the exchange of an MX
  // record, after its preference, at 14. The offsets in the tables rely on this.
  return owner + u16(type) + u16(rclass) + u16(0) + u16(300) +
         u16(static_cast<std::uint16_t>(rdata.size())) + rdata;
}

Bytes mx(const Bytes& owner, std::uint16_t preference, const Bytes& exchange) {
  return rr(owner, kTypeMx, u16(preference) + exchange);
}

Bytes cname(const Bytes& owner, const Bytes& target) { return rr(owner, kTypeCname, target); }

Bytes a_record(const Bytes& owner) { return rr(owner, kTypeA, {192, 0, 2, 1}); }

// A reply with these flags to the question for kAsked, holding these answer records.
Bytes reply(const std::vector<Bytes>& answers, std::uint16_t flags = kReply) {
  // The answer count follows the list, so cases that need a wrong count or other question call
  // header() and question() themselves.
  Bytes out = header(flags, 1, static_cast<std::uint16_t>(answers.size())) + question();
  for (const auto& answer : answers) out = out + answer;
  return out;
}

// The two octets C0 0C: the owner is written as a pointer to the name in the question. It must be
// defined before kGoodMx, which copies it when the program starts.
const Bytes kAskedOwner = ptr(kQuestionName);
const Bytes kGoodMx = mx(kAskedOwner, 10, name("mx.example.test"));

// `records` stays empty for the verdicts without records, and the test compares it there too.
// `asked` is the name handed to the judge, which may differ in spelling from the one in the
// message.
struct ReplyCase {
  const char* label;
  Bytes message;
  MxReplyKind kind;
  std::vector<MxRecord> records;
  std::string reason;  // a part of the reason, for ServerFailed
  std::string asked = kAsked;
};

void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.label; }

std::string case_name(const ::testing::TestParamInfo<ReplyCase>& info) { return info.param.label; }

class JudgeTest : public ::testing::TestWithParam<ReplyCase> {};

// The kind is compared with the reason as its message, so an unexpected refusal explains itself in
// the output.
TEST_P(JudgeTest, Verdict) {
  const auto& c = GetParam();
  const MxReply got = judge_mx_reply(c.message, c.asked);
  EXPECT_EQ(got.kind, c.kind) << got.reason;
  EXPECT_EQ(got.records, c.records);
  // A refusal must contain the expected words, which shows that it was refused for the intended
  // defect and not for another. The other verdicts must leave the reason empty.
  if (c.kind == MxReplyKind::ServerFailed) {
    EXPECT_NE(got.reason.find(c.reason), std::string::npos) << got.reason;
  } else {
    EXPECT_EQ(got.reason, "");
  }
}

// These three makers fill the fields that a verdict does not use, so a row in the tables names
// only what matters to it.
ReplyCase records_case(const char* label, Bytes message, std::vector<MxRecord> records,
                       std::string asked = kAsked) {
  return {label, std::move(message), MxReplyKind::Records, std::move(records),
          "",    std::move(asked)};
}

ReplyCase kind_case(const char* label, Bytes message, MxReplyKind kind) {
  return {label, std::move(message), kind, {}, ""};
}

ReplyCase failed_case(const char* label, Bytes message, std::string reason,
                      std::string asked = kAsked) {
  return {label, std::move(message), MxReplyKind::ServerFailed,
          {},    std::move(reason),  std::move(asked)};
}

// A name of exactly `octets` octets in wire form (root included), of labels of 63.
Bytes name_of_octets(std::size_t octets) {
  Bytes out;
  // One octet is set aside for the root. For 255 the labels come out as 63, 63, 63 and 61: 3 * 64
  // + 62 + 1 = 255.
  std::size_t left = octets - 1;
  while (left > 0) {
    // The length octet is part of what is left, hence left - 1. The size asked for must not leave
    // a single octet over, as 66 would: that round would write a label of length 0, which ends the
    // name early.
    const std::size_t label = std::min<std::size_t>(63, left - 1);
    out.push_back(static_cast<std::uint8_t>(label));
    out.insert(out.end(), label, 'a');
    left -= label + 1;
  }
  out.push_back(0);
  return out;
}

// The text that matches name_of_octets: it must split the labels by the same arithmetic. Each
// length octet becomes a dot and the root adds nothing, so 255 octets give 254 characters.
std::string text_of_octets(std::size_t octets) {
  std::string text;
  std::size_t left = octets - 1;
  while (left > 0) {
    const std::size_t label = std::min<std::size_t>(63, left - 1);
    text += std::string(label, 'a') + ".";
    left -= label + 1;
  }
  return text;
}

// Offsets in reply({...}): the answer section begins after the 12-octet header and the
// question (19 octets of name, 4 of type and class).
constexpr std::uint16_t kFirstAnswer = 12 + 19 + 4;

// Exchanges come back in text with a final dot, in the letter case of the message, while owners
// and questions match in any case. In PointerToAPointer the first record starts at 35 and its
// exchange at 35 + 14 = 49; the second exchange is b and a pointer to 49, where a and a pointer to
// 12 follow, giving b.a.mail.example.test. In SpecialOctetsEscaped the dot inside the first label
// gets a backslash so that it does not read as a separator, and octet 1 becomes \001.
INSTANTIATE_TEST_SUITE_P(
    Answers, JudgeTest,
    ::testing::Values(
        records_case("OneMx", reply({kGoodMx}), {{10, "mx.example.test."}}),
        records_case("AnswerOrderKept",
                     reply({mx(kAskedOwner, 20, name("c.example.test")),
                            mx(kAskedOwner, 10, name("a.example.test")),
                            mx(kAskedOwner, 10, name("b.example.test"))}),
                     {{20, "c.example.test."}, {10, "a.example.test."}, {10, "b.example.test."}}),
        records_case("CompressedExchange",
                     reply({mx(kAskedOwner, 5, labels("mx") + ptr(kQuestionName))}),
                     {{5, "mx.mail.example.test."}}),
        // A pointer to a name that itself ends in a pointer further back.
        records_case("PointerToAPointer",
                     reply({mx(kAskedOwner, 1, labels("a") + ptr(kQuestionName)),
                            mx(kAskedOwner, 2, labels("b") + ptr(kFirstAnswer + 14))}),
                     {{1, "a.mail.example.test."}, {2, "b.a.mail.example.test."}}),
        records_case("NullMx", reply({mx(kAskedOwner, 0, name(""))}), {{0, "."}}),
        records_case("OwnerInOtherCase", reply({mx(name("MAIL.Example.TEST"), 1, name("mx"))}),
                     {{1, "mx."}}),
        records_case("QuestionInOtherCase",
                     header(kReply, 1, 1) + question("Mail.EXAMPLE.test") + kGoodMx,
                     {{10, "mx.example.test."}}),
        records_case("AskedWithTrailingDotAndCase", reply({kGoodMx}), {{10, "mx.example.test."}},
                     "MAIL.example.test."),
        records_case("ExchangeCaseKept", reply({mx(kAskedOwner, 1, name("MX.Example.Test"))}),
                     {{1, "MX.Example.Test."}}),
        // Octets that would change the text's meaning are escaped as in master files.
        records_case("SpecialOctetsEscaped",
                     reply({mx(kAskedOwner, 1,
                               Bytes{3, 'a', '.', 'b', 5, 0x01, ' ', '@', 0xff, '\\', 0})}),
                     {{1, "a\\.b.\\001 \\@\\255\\\\."}}),
        records_case("NameOf255Octets", reply({mx(kAskedOwner, 1, name_of_octets(255))}),
                     {{1, text_of_octets(255)}}),
        records_case("CnameChainToMx",
                     reply({cname(kAskedOwner, name("b.example.test")),
                            cname(name("B.example.test"), name("c.example.test")),
                            mx(name("c.example.test"), 7, name("mx.c.example.test"))}),
                     {{7, "mx.c.example.test."}}),
        records_case("CnameChainInAnyOrder",
                     reply({mx(name("c.example.test"), 7, name("mx.c.example.test")),
                            cname(name("b.example.test"), name("c.example.test")),
                            cname(kAskedOwner, name("b.example.test"))}),
                     {{7, "mx.c.example.test."}}),
        // RFC 6672: the DNAME's owner is a parent of the asked name; its CNAME leads on.
        records_case("DnameWithItsCname",
                     reply({rr(name("example.test"), kTypeDname, name("example.net")),
                            cname(kAskedOwner, name("mail.example.net")),
                            mx(name("mail.example.net"), 3, name("mx.example.net"))}),
                     {{3, "mx.example.net."}}),
        records_case("SignaturesIgnored", reply({kGoodMx, rr(kAskedOwner, kTypeRrsig, {1, 2, 3})}),
                     {{10, "mx.example.test."}}),
        records_case("OtherSectionsNotJudged", reply({kGoodMx}) + Bytes{0xde, 0xad, 0xbe, 0xef},
                     {{10, "mx.example.test."}}),
        records_case("MxBesideAnAddressRecord", reply({a_record(kAskedOwner), kGoodMx}),
                     {{10, "mx.example.test."}})),
    case_name);

// NoData and NoMxRecords both come with RCODE 0 and no MX record. NoMxRecords needs a record of
// another type, here an address, at the end of the CNAME chain; a CNAME or a signature alone
// leaves NoData. NXDOMAIN is RCODE 3, so the flags are 0x8183.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, JudgeTest,
    ::testing::Values(
        kind_case("NoAnswer", reply({}), MxReplyKind::NoData),
        kind_case("OnlyACnameChain",
                  reply({cname(kAskedOwner, name("b.example.test")),
                         cname(name("b.example.test"), name("c.example.test"))}),
                  MxReplyKind::NoData),
        kind_case("OnlyASignature", reply({rr(kAskedOwner, kTypeRrsig, {1})}), MxReplyKind::NoData),
        kind_case("NoAnswerWithAuthority",
                  header(kReply, 1, 0) + question() + rr(name("example.test"), kTypeSoa, {0}),
                  MxReplyKind::NoData),
        kind_case("OnlyAnAddressRecord", reply({a_record(kAskedOwner)}), MxReplyKind::NoMxRecords),
        kind_case("AddressAtTheEndOfTheChain",
                  reply({cname(kAskedOwner, name("b.example.test")),
                         a_record(name("b.example.test"))}),
                  MxReplyKind::NoMxRecords),
        kind_case("NxDomain", reply({}, kReply | 3), MxReplyKind::NxDomain),
        // RFC 6604: the RCODE speaks of the last name of the chain.
        kind_case("NxDomainAfterACname",
                  reply({cname(kAskedOwner, name("gone.example.test"))}, kReply | 3),
                  MxReplyKind::NxDomain)),
    case_name);

// Each message has a defect that outweighs any MX record in it. Pointers must lead backwards,
// which rules out loops: in PointerLoopThroughTwoNames the first record takes 18 octets, so its
// exchange at 49 points forward to 35 + 18 + 14 = 67 and is refused there. In
// ExchangeRunsPastItsData the name has no root octet and reads on into the next record, whose
// owner pointer would complete it, so only the comparison with the data length finds the error.
// RecordDataPastTheEnd announces 40 octets and holds two.
INSTANTIATE_TEST_SUITE_P(
    Refused, JudgeTest,
    ::testing::Values(
        failed_case("ShorterThanAHeader", Bytes(11, 0), "header"),
        failed_case("QrClear", reply({kGoodMx}, kReply & ~0x8000), "QR"),
        failed_case("OpcodeStatus", reply({kGoodMx}, kReply | kOpcodeStatus), "opcode 2"),
        failed_case("Truncated", reply({kGoodMx}, kReply | kFlagTc), "TC"),
        failed_case("FormErr", reply({}, kReply | 1), "FORMERR"),
        failed_case("ServFail", reply({}, kReply | 2), "SERVFAIL"),
        failed_case("NotImp", reply({}, kReply | 4), "NOTIMP"),
        failed_case("Refused", reply({}, kReply | 5), "REFUSED"),
        failed_case("YxDomainWithMx", reply({kGoodMx}, kReply | 6), "YXDOMAIN"),
        failed_case("NotAuthWithMx", reply({kGoodMx}, kReply | 9), "NOTAUTH"),
        failed_case("UnassignedRcode", reply({kGoodMx}, kReply | 15), "RCODE 15"),
        failed_case("NxDomainWithMx", reply({kGoodMx}, kReply | 3), "NXDOMAIN with MX"),
        failed_case("NoQuestion", header(kReply, 0, 1) + kGoodMx, "0 questions"),
        failed_case("TwoQuestions", header(kReply, 2, 0) + question() + question(), "2 questions"),
        failed_case("QuestionCutOff", header(kReply, 1, 0) + labels("mail"), "question"),
        failed_case("OtherName", header(kReply, 1, 1) + question("other.example.test") + kGoodMx,
                    "question"),
        failed_case("OtherType", header(kReply, 1, 0) + question(kAsked, kTypeA), "question"),
        failed_case("OtherClass", header(kReply, 1, 0) + question(kAsked, kTypeMx, kClassChaos),
                    "question"),
        failed_case("AskedNameWithAnEmptyLabel", reply({kGoodMx}), "question",
                    "mail..example.test"),
        failed_case("MxOfAnotherName", reply({mx(name("other.example.test"), 1, name("mx"))}),
                    "other.example.test."),
        failed_case("RecordOfAnotherNameBesideMx",
                    reply({kGoodMx, a_record(name("other.example.test"))}), "not asked"),
        failed_case("CnameToMxOfAnotherName",
                    reply({cname(kAskedOwner, name("b.example.test")),
                           mx(name("c.example.test"), 1, name("mx"))}),
                    "c.example.test."),
        failed_case("DnameNotAboveTheChain",
                    reply({rr(name("other.test"), kTypeDname, name("example.net")), kGoodMx}),
                    "other.test."),
        failed_case("MxBesideACname",
                    reply({cname(kAskedOwner, name("b.example.test")), kGoodMx,
                           mx(name("b.example.test"), 1, name("mx"))}),
                    "beside a CNAME"),
        failed_case("TwoCnamesForOneName",
                    reply({cname(kAskedOwner, name("b.example.test")),
                           cname(kAskedOwner, name("c.example.test"))}),
                    "two CNAME"),
        failed_case("CnameLoop",
                    reply({cname(kAskedOwner, name("b.example.test")),
                           cname(name("b.example.test"), name(kAsked))}),
                    "loop"),
        failed_case("RecordOfClassChaos",
                    reply({rr(kAskedOwner, kTypeMx, u16(1) + name("mx"), kClassChaos)}), "class 3"),
        failed_case("FewerRecordsThanCounted", header(kReply, 1, 3) + question() + kGoodMx,
                    "answer record"),
        failed_case("RecordDataPastTheEnd",
                    header(kReply, 1, 1) + question() + kAskedOwner + u16(kTypeMx) + u16(kClassIn) +
                        u16(0) + u16(300) + u16(40) + u16(1),
                    "past the end"),
        failed_case("MxDataTooShort", reply({rr(kAskedOwner, kTypeMx, {0})}), "too short"),
        failed_case("MxDataLongerThanItsName",
                    reply({rr(kAskedOwner, kTypeMx, u16(1) + name("mx") + Bytes{0})}),
                    "wrong length"),
        failed_case("ExchangeRunsPastItsData",
                    reply({rr(kAskedOwner, kTypeMx, u16(1) + labels("mx")), kGoodMx}),
                    "wrong length"),
        failed_case("OwnerPointsAtItself", reply({mx(ptr(kFirstAnswer), 1, name("mx"))}),
                    "backwards"),
        failed_case("PointerForwards", reply({mx(ptr(kFirstAnswer + 2), 1, name("mx"))}),
                    "backwards"),
        failed_case("PointerPastTheEnd", reply({mx(kAskedOwner, 1, ptr(0x3fff))}), "backwards"),
        // Two names that point at each other: "a" then a pointer to the other, and back.
        failed_case("PointerLoopThroughTwoNames",
                    reply({mx(kAskedOwner, 1, labels("a") + ptr(kFirstAnswer + 18 + 14)),
                           mx(kAskedOwner, 2, labels("b") + ptr(kFirstAnswer + 14))}),
                    "backwards"),
        failed_case("PointerCutOff", header(kReply, 1, 1) + question() + Bytes{0xC0},
                    "pointer is cut off"),
        failed_case("ReservedLabelType", reply({mx(kAskedOwner, 1, Bytes{0x41, 'x', 0})}),
                    "reserved"),
        failed_case("LabelPastTheEnd", header(kReply, 1, 1) + question() + Bytes{9, 'a'},
                    "past the end"),
        failed_case("NameOf256Octets", reply({mx(kAskedOwner, 1, name_of_octets(256))}),
                    "255 octets"),
        // A 253-octet name pointed to from behind a 3-octet label: 256 once expanded.
        failed_case("CompressedNameOver255Octets",
                    reply({mx(kAskedOwner, 1, name_of_octets(253)),
                           mx(kAskedOwner, 2, labels("ab") + ptr(kFirstAnswer + 14))}),
                    "255 octets")),
    case_name);

// Any cut of a well-formed answer is refused: every part of it is needed.
TEST(JudgeBounds, EveryCutOfAnAnswerIsRefused) {
  // A CNAME, an MX record and a compressed exchange, so that the cuts fall in the header, the
  // question, both kinds of record and a pointer.
  const Bytes whole = reply({cname(kAskedOwner, name("b.example.test")),
                             mx(name("b.example.test"), 1, labels("mx") + ptr(kQuestionName))});
  // Shows first that the whole reply is accepted; otherwise the loop could pass on a message
  // refused for some other reason.
  ASSERT_EQ(judge_mx_reply(whole, kAsked).kind, MxReplyKind::Records);
  // Starts with the empty message and stops one octet short of the whole, the only length that is
  // accepted.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    const MxReply got = judge_mx_reply(cut, kAsked);
    EXPECT_EQ(got.kind, MxReplyKind::ServerFailed) << "cut at " << size;
    // Which reason is given depends on where the cut falls, so the test asks only that there is
    // one.
    EXPECT_FALSE(got.reason.empty());
  }
}

}  // namespace

}  // namespace morvanta
