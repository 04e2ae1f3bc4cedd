#include "verifier/mx_lookup.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "support/descriptor_squeeze.h"
#include "support/dns_server.h"
#include "support/loopback_settings.h"
#include "support/tcp_target.h"
#include "support/temp_resolv_conf.h"
#include "support/under_wine.h"
#include "utils/net/net_errors.h"
#include "verifier/dns_query.h"

namespace morvanta {

// Names the outcome in failure messages.
void PrintTo(DnsOutcome outcome, std::ostream* out) {
  static constexpr const char* kNames[] = {"Records",  "NoMxRecords", "NxDomain", "NoData",
                                           "NoServer", "Timeout",     "Failure",  "LocalFailure"};
  *out << kNames[static_cast<int>(outcome)];
}

static void PrintTo(const MxRecord& record, std::ostream* out) {
  *out << record.preference << " " << record.exchange;
}

namespace {

using std::chrono::milliseconds;
using Result = std::variant<std::string, Verdict>;

// The per-server timeout and lifetime of direct queries, as in loopback_settings; the
// long lifetime leaves room for a silent server followed by others.
constexpr milliseconds kTimeout{300};
constexpr milliseconds kLongLifetime{3000};

const Verdict kMissing{VerdictKind::domain_missing, "Domain/MX Missing"};
const Verdict kFailed{VerdictKind::dns_failed, "DNS Resolution Failed"};

std::string describe(const Result& result) {
  if (const auto* host = std::get_if<std::string>(&result)) return "host " + *host;
  const auto& verdict = std::get<Verdict>(result);
  return std::string("verdict ") + (verdict.valid() ? "true " : "false ") + verdict.message;
}

Result host(std::string name) { return Result(std::move(name)); }
Result verdict(const Verdict& verdict) { return Result(verdict); }

// One primary server, one server behind the fallback resolv.conf and a connectivity
// target, all on loopback.
// The DNS limits of a test in which no answer is meant to time out.
constexpr std::chrono::milliseconds kUnhurriedDns{3000};

class MxLookupTest : public ::testing::Test {
 protected:
  MxLookupTest() : resolv_conf_(fallback_.port()) {
    settings_ = loopback_settings(target_.port(), resolv_conf_.path());
    settings_.resolvers = {{"127.0.0.1", dns_.port()}};
  }

  Result resolve(const std::string& domain, std::function<void()> on_wait = {}) {
    const ConnectivityWait network(settings_, std::move(on_wait));
    return MxLookup(settings_, network).resolve(domain);
  }

  TcpTarget target_;
  DnsServer dns_;
  DnsServer fallback_;
  TempResolvConf resolv_conf_;
  VerifierSettings settings_;
};

// How the primary server answers one name, what the query reports and what the lookup
// makes of it, and how many queries it took over each transport.
struct OutcomeCase {
  const char* label;
  std::function<void(DnsServer&, const std::string&)> script;
  DnsOutcome outcome;
  std::vector<MxRecord> records;  // expected from query_mx
  Result result;                  // expected from resolve_mail_exchanger
  int udp_queries;                // made by resolve_mail_exchanger
  int tcp_queries;
};

class OutcomeTest : public MxLookupTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(OutcomeTest, QueryAndLookup) {
  const auto& c = GetParam();
  const std::string name = "case.example.test";
  c.script(dns_, name);
  // The system's resolver has nothing for it either.
  fallback_.set_rcode(name, Rcode::ServFail);

  const DnsResult direct = query_mx(name, settings_.resolvers, kTimeout, kTimeout);
  EXPECT_EQ(direct.outcome, c.outcome) << direct.error;
  EXPECT_EQ(direct.records, c.records);
  EXPECT_EQ(direct.outcome == DnsOutcome::Records, direct.error.empty()) << direct.error;

  const int udp_before = dns_.udp_queries(name);
  const int tcp_before = dns_.tcp_queries(name);
  const Result result = resolve(name);
  EXPECT_EQ(describe(result), describe(c.result));
  EXPECT_EQ(dns_.udp_queries(name) - udp_before, c.udp_queries);
  EXPECT_EQ(dns_.tcp_queries(name) - tcp_before, c.tcp_queries);
  // Only an "other failure", and a pass that heard no server at all, goes through the
  // system configuration.
  EXPECT_EQ(fallback_.total_queries(), direct.unanswered ? c.udp_queries : 0);
}

std::vector<MxRecord> many_records() {
  std::vector<MxRecord> records;
  for (int i = 0; i < 40; ++i) {
    records.push_back({static_cast<std::uint16_t>(100 - i),
                       "exchanger-number-" + std::to_string(i) + ".example.test."});
  }
  return records;
}

std::vector<DnsServer::Mx> as_script(const std::vector<MxRecord>& records) {
  std::vector<DnsServer::Mx> out;
  for (const auto& r : records) out.push_back({r.preference, r.exchange});
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutcomeTest,
    ::testing::Values(
        OutcomeCase{"OneRecord",
                    [](DnsServer& d, const std::string& n) {
                      d.set_mx(n, {{10, "mx.example.test"}});
                    },
                    DnsOutcome::Records,
                    {{10, "mx.example.test."}},
                    host("mx.example.test."),
                    1,
                    0},
        OutcomeCase{
            "LowestPreferenceFirstInAnswerOrder",
            [](DnsServer& d, const std::string& n) {
              d.set_mx(n, {{20, "c.example.test"}, {10, "a.example.test"}, {10, "b.example.test"}});
            },
            DnsOutcome::Records,
            {{20, "c.example.test."}, {10, "a.example.test."}, {10, "b.example.test."}},
            host("a.example.test."),
            1,
            0},
        // The null MX of RFC 7505: the domain accepts no mail, at once.
        OutcomeCase{"NullMxAcceptsNoMail",
                    [](DnsServer& d, const std::string& n) {
                      d.set_mx(n, {{0, "."}});
                    },
                    DnsOutcome::Records,
                    {{0, "."}},
                    verdict(kMissing),
                    1,
                    0},
        // A root record beside others, or of another preference, is no null MX: the
        // lookup picks as ever.
        OutcomeCase{"RootBesideOthersIsNoNullMx",
                    [](DnsServer& d, const std::string& n) {
                      d.set_mx(n, {{0, "."}, {10, "mx.example.test"}});
                    },
                    DnsOutcome::Records,
                    {{0, "."}, {10, "mx.example.test."}},
                    host("."),
                    1,
                    0},
        OutcomeCase{"RootOfOtherPreferenceIsNoNullMx",
                    [](DnsServer& d, const std::string& n) {
                      d.set_mx(n, {{10, "."}});
                    },
                    DnsOutcome::Records,
                    {{10, "."}},
                    host("."),
                    1,
                    0},
        OutcomeCase{"NxDomainEndsAtOnce",
                    [](DnsServer& d, const std::string& n) { d.set_rcode(n, Rcode::NxDomain); },
                    DnsOutcome::NxDomain,
                    {},
                    verdict(kMissing),
                    1,
                    0},
        OutcomeCase{"NoDataEndsAtOnce",
                    [](DnsServer& d, const std::string& n) { d.set_rcode(n, Rcode::NoError); },
                    DnsOutcome::NoData,
                    {},
                    verdict(kMissing),
                    1,
                    0},
        OutcomeCase{"ServFailUsesThreePasses",
                    [](DnsServer& d, const std::string& n) { d.set_rcode(n, Rcode::ServFail); },
                    DnsOutcome::NoServer,
                    {},
                    verdict(kFailed),
                    3,
                    0},
        OutcomeCase{"RefusedUsesThreePasses",
                    [](DnsServer& d, const std::string& n) { d.set_rcode(n, Rcode::Refused); },
                    DnsOutcome::NoServer,
                    {},
                    verdict(kFailed),
                    3,
                    0},
        OutcomeCase{"FormErrUsesThreePasses",
                    [](DnsServer& d, const std::string& n) { d.set_rcode(n, Rcode::FormErr); },
                    DnsOutcome::NoServer,
                    {},
                    verdict(kFailed),
                    3,
                    0},
        OutcomeCase{"SilenceTimesOutThreeTimes",
                    [](DnsServer& d, const std::string& n) { d.set_silent(n); },
                    DnsOutcome::Timeout,
                    {},
                    verdict(kFailed),
                    3,
                    0},
        // The name exists as an alias of a name without MX records.
        OutcomeCase{
            "CnameWithoutMxEndsAtOnce",
            [](DnsServer& d, const std::string& n) { d.set_cname(n, "elsewhere.example.test"); },
            DnsOutcome::NoData,
            {},
            verdict(kMissing),
            1,
            0},
        OutcomeCase{"TruncatedAnswerIsFetchedOverTcp",
                    [](DnsServer& d, const std::string& n) {
                      d.set_truncated(n, {{5, "tcp.example.test"}});
                    },
                    DnsOutcome::Records,
                    {{5, "tcp.example.test."}},
                    host("tcp.example.test."),
                    1,
                    1},
        OutcomeCase{
            "LargeAnswerKeepsOrderOverTcp",
            [](DnsServer& d, const std::string& n) { d.set_mx(n, as_script(many_records())); },
            DnsOutcome::Records, many_records(), host("exchanger-number-39.example.test."), 1, 1}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// Octets of the reply to `query`, RFC 1035 section 4.1: a header with this id, these
// flags and ANCOUNT, the query's question, then `rest` as given.
std::vector<std::uint8_t> reply_octets(const DnsServer::Query& query, std::uint16_t id,
                                       std::uint16_t flags, std::uint16_t ancount,
                                       const std::vector<std::uint8_t>& rest) {
  const auto high = [](std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); };
  const auto low = [](std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xff); };
  std::vector<std::uint8_t> out = {high(id),      low(id),      high(flags), low(flags), 0, 1,
                                   high(ancount), low(ancount), 0,           0,          0, 0};
  out.insert(out.end(), query.question.begin(), query.question.end());
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// Header flags of replies: QR, RD and RA set, RCODE 0; and the same with TC.
constexpr std::uint16_t kAnswerFlags = 0x8180;
constexpr std::uint16_t kTruncatedFlags = 0x8380;
constexpr std::uint16_t kTypeMx = 15;
// An MX record owned by the question's name (a pointer to offset 12) whose exchange is
// "mx" followed by a pointer to the question's name.
const std::vector<std::uint8_t> kGoodMx = {0xC0, 0x0C, 0, 15, 0, 1,   0,   0,    1,   0x2C,
                                           0,    7,    0, 10, 2, 'm', 'x', 0xC0, 0x0C};
constexpr const char* kHostileName = "odd.example.test";
// Where the answer section begins in a reply to a question for kHostileName.
constexpr std::uint8_t kAnswerOffset = 12 + 18 + 4;
constexpr const char* kGoodExchange = "good.example.test.";

using Record = DnsServer::Record;
using Script = std::function<void(DnsServer&, const std::string&)>;

Script rcode(Rcode code) {
  return [code](DnsServer& d, const std::string& n) { d.set_rcode(n, code); };
}

Script composed(std::uint8_t code, std::vector<Record> answers, bool qr = true,
                bool truncated = false) {
  DnsServer::Reply reply;
  reply.rcode = code;
  reply.qr = qr;
  reply.truncated = truncated;
  reply.answers = std::move(answers);
  return [reply](DnsServer& d, const std::string& n) { d.set_reply(n, reply); };
}

Script raw(const DnsServer::RawScript& script) {
  return [script](DnsServer& d, const std::string& n) { d.set_raw(n, script); };
}

// The raw replies, RFC 1035 sections 4.1.3 and 4.1.4.
std::vector<std::uint8_t> compression_loop(const DnsServer::Query& q) {
  // The owner name of the one record is a pointer to itself.
  return reply_octets(q, q.id, kAnswerFlags, 1,
                      {0xC0, kAnswerOffset, 0, 15, 0, 1, 0, 0, 1, 0x2C, 0, 4, 0, 10, 0xC0, 0x0C});
}

std::vector<std::uint8_t> pointer_past_the_end(const DnsServer::Query& q) {
  return reply_octets(q, q.id, kAnswerFlags, 1,
                      {0xC0, 0x0C, 0, 15, 0, 1, 0, 0, 1, 0x2C, 0, 4, 0, 10, 0xFF, 0xFF});
}

std::vector<std::uint8_t> fewer_records_than_counted(const DnsServer::Query& q) {
  return reply_octets(q, q.id, kAnswerFlags, 3, kGoodMx);
}

std::vector<std::uint8_t> wrong_query_id(const DnsServer::Query& q) {
  return reply_octets(q, static_cast<std::uint16_t>(q.id ^ 0x5a5a), kAnswerFlags, 1, kGoodMx);
}

// Truncated over UDP; over TCP a length prefix of 65535 octets, of which only a few come.
std::vector<std::uint8_t> endless_tcp_answer(const DnsServer::Query& q) {
  if (q.transport == DnsServer::Transport::Udp) {
    return reply_octets(q, q.id, kTruncatedFlags, 0, {});
  }
  auto octets = reply_octets(q, q.id, kAnswerFlags, 1, kGoodMx);
  octets.insert(octets.begin(), {0xFF, 0xFF});
  return octets;
}

// An exchange of four labels of 63 octets: 257 octets with the root.
Record name_over_255_octets() {
  Record record{"", kTypeMx, {0, 10}};
  for (int label = 0; label < 4; ++label) {
    record.rdata.push_back(63);
    record.rdata.insert(record.rdata.end(), 63, 'a');
  }
  record.rdata.push_back(0);
  return record;
}

// One label "a.b\x01", then a pointer to the question's name.
Record exchange_with_special_octets() {
  return Record{"", kTypeMx, {0, 10, 4, 'a', '.', 'b', 1, 0xC0, 0x0C}};
}

// Thousands of MX records over TCP; the exchange of the lowest preference comes last.
constexpr int kThousands = 2900;

std::string thousands_exchange(int i) {
  return "m" + std::to_string(10000 + i).substr(1) + "." + kHostileName + ".";
}

std::vector<Record> thousands_of_records() {
  std::vector<Record> records;
  for (int i = 0; i < kThousands; ++i) {
    const auto preference = static_cast<std::uint16_t>(kThousands - i);
    Record record{"",
                  kTypeMx,
                  {static_cast<std::uint8_t>(preference >> 8),
                   static_cast<std::uint8_t>(preference & 0xff), 5}};
    const std::string label = thousands_exchange(i).substr(0, 5);
    record.rdata.insert(record.rdata.end(), label.begin(), label.end());
    record.rdata.insert(record.rdata.end(), {0xC0, 0x0C});  // the rest is the question's name
    records.push_back(std::move(record));
  }
  return records;
}

std::vector<MxRecord> thousands_of_exchangers() {
  std::vector<MxRecord> records;
  for (int i = 0; i < kThousands; ++i) {
    records.push_back({static_cast<std::uint16_t>(kThousands - i), thousands_exchange(i)});
  }
  return records;
}

// How one resolver answers kHostileName, and what comes of it when it is the only one.
// When `server_fails`, its reply gives no usable answer, so a well-behaved resolver asked
// after it decides the pass; otherwise its answer stands and the next is never asked.
struct HostileCase {
  const char* label;
  Script script;
  bool server_fails;
  DnsOutcome outcome;             // of query_mx with this resolver alone
  std::vector<MxRecord> records;  // expected from that query
  Result result;                  // of resolve_mail_exchanger with it alone
  int passes;                     // UDP queries it receives over that lookup
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.label; }

// A server that fails: alone it costs three counted passes.
HostileCase fails(const char* label, Script script, DnsOutcome outcome = DnsOutcome::NoServer) {
  return {label, std::move(script), true, outcome, {}, verdict(kFailed), 3};
}

// A server whose answer stands.
HostileCase answers(const char* label, Script script, DnsOutcome outcome,
                    std::vector<MxRecord> records, Result result, int passes) {
  return {label, std::move(script), false, outcome, std::move(records), std::move(result), passes};
}

std::vector<HostileCase> hostile_cases() {
  const auto mx = [](const char* owner) { return Record::mx(owner, 10, "mx.example.test"); };
  const auto address = [](const char* owner) { return Record::a(owner, {192, 0, 2, 1}); };
  return {
      fails("FormErr", rcode(Rcode::FormErr)),
      fails("ServFail", rcode(Rcode::ServFail)),
      fails("UnparsableMx", composed(0, {Record{"", kTypeMx, {0}}})),
      fails("Rcode6WithMx", composed(6, {mx("")})),
      fails("Rcode9WithMx", composed(9, {mx("")})),
      fails("MxOfAnotherName", composed(0, {mx("other.example.test")})),
      fails("RecordOfAnotherNameBesideMx", composed(0, {mx(""), address("other.example.test")})),
      fails("CnameToMxOfAnotherName",
            composed(0, {Record::cname("", "b.example.test"), mx("c.example.test")})),
      fails("QrClear", composed(0, {mx("")}, false)),
      fails("TruncatedOverTcpToo", composed(0, {}, true, true)),
      fails("CompressionLoop", raw(compression_loop)),
      fails("PointerPastTheEnd", raw(pointer_past_the_end)),
      fails("FewerRecordsThanCounted", raw(fewer_records_than_counted)),
      fails("NameOver255Octets", composed(0, {name_over_255_octets()})),
      fails("WrongQueryId", raw(wrong_query_id), DnsOutcome::Timeout),
      fails("EndlessTcpAnswer", raw(endless_tcp_answer), DnsOutcome::Timeout),
      answers("CnameChainToMx",
              composed(0, {Record::cname("", "b.example.test"),
                           Record::cname("B.example.TEST", "c.example.test"),
                           Record::mx("c.example.test", 7, "mx.c.example.test")}),
              DnsOutcome::Records, {{7, "mx.c.example.test."}}, host("mx.c.example.test."), 1),
      answers("CnameChainWithoutMx",
              composed(0, {Record::cname("", "b.example.test"),
                           Record::cname("b.example.test", "c.example.test")}),
              DnsOutcome::NoData, {}, verdict(kMissing), 1),
      answers("OnlyAnAddressRecord", composed(0, {address("")}), DnsOutcome::NoMxRecords, {},
              verdict(kFailed), 3),
      answers("ThousandsOfRecords", composed(0, thousands_of_records()), DnsOutcome::Records,
              thousands_of_exchangers(), host(thousands_exchange(kThousands - 1)), 1),
      answers("ExchangeWithSpecialOctets", composed(0, {exchange_with_special_octets()}),
              DnsOutcome::Records, {{10, "a\\.b\\001.odd.example.test."}},
              host("a\\.b\\001.odd.example.test."), 1),
  };
}

// The misbehaving resolver is dns_; a well-behaved one answers kHostileName with
// kGoodExchange. Short per-server time-outs; a lifetime that leaves room for both.
class HostileReplyTest : public MxLookupTest, public ::testing::WithParamInterface<HostileCase> {
 protected:
  DnsServer good_;
};

TEST_P(HostileReplyTest, AloneAndBeforeAWellBehavedResolver) {
  const auto& c = GetParam();
  const std::string name = kHostileName;
  c.script(dns_, name);
  good_.set_mx(name, {{5, kGoodExchange}});
  fallback_.set_rcode(name, Rcode::ServFail);
  const Endpoint odd{"127.0.0.1", dns_.port()};
  const Endpoint good{"127.0.0.1", good_.port()};

  const DnsResult alone = query_mx(name, {odd}, kTimeout, kTimeout);
  EXPECT_EQ(alone.outcome, c.outcome) << alone.error;
  EXPECT_EQ(alone.records, c.records);
  const int before = dns_.udp_queries(name);
  EXPECT_EQ(describe(resolve(name)), describe(c.result));
  EXPECT_EQ(dns_.udp_queries(name) - before, c.passes);

  const DnsResult first = query_mx(name, {odd, good}, kTimeout, kLongLifetime);
  if (c.server_fails) {
    EXPECT_EQ(first.outcome, DnsOutcome::Records) << first.error;
    EXPECT_EQ(first.records, (std::vector<MxRecord>{{5, kGoodExchange}}));
    EXPECT_EQ(good_.queries(name), 1);
  } else {
    EXPECT_EQ(first.outcome, c.outcome) << first.error;
    EXPECT_EQ(good_.queries(name), 0);
  }

  // Both in the lookup, in whatever order its shuffle picks: a failing server never
  // decides the pass.
  if (c.server_fails) {
    settings_.resolvers = {odd, good};
    settings_.dns_lifetime = kLongLifetime;
    EXPECT_EQ(describe(resolve(name)), describe(host(kGoodExchange)));
  }
  // Only the passes with it alone that heard nothing from it asked the system's resolver.
  EXPECT_EQ(fallback_.total_queries(), alone.unanswered ? c.passes : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileReplyTest, ::testing::ValuesIn(hostile_cases()),
                         [](const auto& param_info) {
                           return std::string(param_info.param.label);
                         });

// The program's own times for a resolver and for the whole query, at a tenth.
const milliseconds kScaledServerTime = VerifierSettings{}.dns_server_timeout / 10;
const milliseconds kScaledLifetime = VerifierSettings{}.dns_lifetime / 10;
constexpr int kSevenResolvers = 7;

// Another question than the one asked: the reply names other.example.test.
std::vector<std::uint8_t> another_question(const DnsServer::Query& q) {
  DnsServer::Query other = q;
  other.question = {5,   'o', 't', 'h', 'e', 'r', 7,   'e', 'x', 'a',     'm', 'p',
                    'l', 'e', 4,   't', 'e', 's', 't', 0,   0,   kTypeMx, 0,   1};
  return reply_octets(other, q.id, kAnswerFlags, 1, kGoodMx);
}

// Octets that are no DNS message at all.
std::vector<std::uint8_t> garbage(const DnsServer::Query&) {
  return {'H', 'T', 'T', 'P', '/', '1', '.', '1', ' ', '4', '0', '0', '\r', '\n', 0xFF, 0x00};
}

std::vector<std::uint8_t> short_datagram(const DnsServer::Query& q) {
  return {static_cast<std::uint8_t>(q.id >> 8), static_cast<std::uint8_t>(q.id & 0xff), 0x81};
}

// Truncated over UDP; over TCP the length prefix and half the message, then nothing.
std::vector<std::uint8_t> stalled_tcp_stream(const DnsServer::Query& q) {
  if (q.transport == DnsServer::Transport::Udp) {
    return reply_octets(q, q.id, kTruncatedFlags, 0, {});
  }
  auto framed = DnsServer::tcp_frame(reply_octets(q, q.id, kAnswerFlags, 1, kGoodMx));
  framed.resize(framed.size() / 2);
  return framed;
}

// One of seven resolvers misbehaves in its own way, and the rest answer.
struct OneBadResolverCase {
  const char* label;
  std::function<void(DnsServer&, const std::string&)> script;
};

void PrintTo(const OneBadResolverCase& c, std::ostream* out) { *out << c.label; }

class OneBadResolverTest : public ::testing::TestWithParam<OneBadResolverCase> {
 protected:
  OneBadResolverTest() : resolv_conf_(fallback_.port()) {
    for (int i = 0; i < kSevenResolvers; ++i) resolvers_.push_back(std::make_unique<DnsServer>());
    settings_ = loopback_settings(target_.port(), resolv_conf_.path());
    settings_.dns_server_timeout = kScaledServerTime;
    settings_.dns_lifetime = kScaledLifetime;
    for (const auto& r : resolvers_) settings_.resolvers.push_back({"127.0.0.1", r->port()});
  }

  DnsServer& bad() { return *resolvers_.front(); }

  TcpTarget target_;
  std::vector<std::unique_ptr<DnsServer>> resolvers_;
  DnsServer fallback_;
  TempResolvConf resolv_conf_;
  VerifierSettings settings_;
};

// Asked first, the bad resolver gives way after its own time and the second one answers
// within the same query; in the lookup's shuffled passes no healthy domain fails.
TEST_P(OneBadResolverTest, GivesWayToTheNextWithinTheLifetime) {
  const auto& c = GetParam();
  constexpr int kDomains = 40;
  std::vector<std::string> names;
  for (int d = 0; d < kDomains; ++d) {
    names.push_back("healthy" + std::to_string(d) + ".example.test");
    c.script(bad(), names.back());
    for (std::size_t r = 1; r < resolvers_.size(); ++r) {
      resolvers_[r]->set_mx(names.back(), {{10, "mx." + names.back()}});
    }
  }

  const DnsResult first =
      query_mx(names.front(), settings_.resolvers, kScaledServerTime, kScaledLifetime);
  EXPECT_EQ(first.outcome, DnsOutcome::Records) << first.error;
  EXPECT_EQ(first.records, (std::vector<MxRecord>{{10, "mx." + names.front() + "."}}));
  EXPECT_EQ(resolvers_[1]->queries(names.front()), 1);
  EXPECT_EQ(resolvers_[2]->queries(names.front()), 0);

  const ConnectivityWait network(settings_);
  const MxLookup lookup(settings_, network);
  for (const auto& name : names) {
    EXPECT_EQ(describe(lookup.resolve(name)), describe(host("mx." + name + "."))) << name;
  }
  // The healthy answers never needed the system's resolver.
  EXPECT_EQ(fallback_.total_queries(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OneBadResolverTest,
    ::testing::Values(
        OneBadResolverCase{"Silent", [](DnsServer& d, const std::string& n) { d.set_silent(n); }},
        OneBadResolverCase{"Garbage", raw(garbage)},
        OneBadResolverCase{"WrongId", raw(wrong_query_id)},
        OneBadResolverCase{"AnotherQuestion", raw(another_question)},
        OneBadResolverCase{"ShortDatagram", raw(short_datagram)},
        OneBadResolverCase{"StalledTcpStream", raw(stalled_tcp_stream)},
        OneBadResolverCase{"RefusesAtOnce", rcode(Rcode::Refused)},
        // Answers at nine tenths of the lifetime, as one that answers after 9 s of 10.
        OneBadResolverCase{"AnswersLate",
                           [](DnsServer& d, const std::string& n) {
                             d.set_reply_delay(kScaledLifetime * 9 / 10);
                             d.set_mx(n, {{10, "mx." + n}});
                           }}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// A resolver that gave way is still heard: when every resolver is slower than its own
// time, the first answer to come within the lifetime counts, from whichever asked.
TEST(DnsQueryHearing, ALateAnswerWithinTheLifetimeCounts) {
  const std::string name = "slow.example.test";
  DnsServer slow;
  DnsServer silent;
  slow.set_reply_delay(kScaledServerTime * 2);
  slow.set_mx(name, {{10, "mx.slow.example.test"}});
  silent.set_silent(name);
  const std::vector<Endpoint> servers = {{"127.0.0.1", slow.port()}, {"127.0.0.1", silent.port()}};
  const DnsResult result = query_mx(name, servers, kScaledServerTime, kScaledLifetime);
  EXPECT_EQ(result.outcome, DnsOutcome::Records) << result.error;
  // The silent one was asked once the slow one had had its time.
  EXPECT_EQ(silent.queries(name), 1);

  // Past the lifetime nothing counts.
  slow.set_reply_delay(kScaledLifetime * 2);
  const DnsResult late = query_mx(name, servers, kScaledServerTime, kScaledLifetime);
  EXPECT_EQ(late.outcome, DnsOutcome::Timeout) << late.error;
}

// Whether a query that found no answer heard nothing at all from its servers: what a
// network that blocks the port toward them gives.
TEST(DnsQueryHearing, UnansweredOnlyWhenNoServerReplied) {
  const std::string name = "quiet.example.test";
  DnsServer silent;
  DnsServer refusing;
  silent.set_silent(name);
  refusing.set_rcode(name, Rcode::Refused);
  // A loopback UDP port with nothing behind it: the kernel's "port unreachable".
  std::uint16_t closed_port = 0;
  {
    DnsServer gone;
    closed_port = gone.port();
  }
  const Endpoint s{"127.0.0.1", silent.port()};
  const Endpoint r{"127.0.0.1", refusing.port()};
  const Endpoint closed{"127.0.0.1", closed_port};
  struct Case {
    std::vector<Endpoint> servers;
    std::optional<DnsOutcome> outcome;
    bool unanswered;
  };
  const std::vector<Case> cases = {
      {{s, s}, DnsOutcome::Timeout, true},
      {{closed, s}, DnsOutcome::Timeout, true},
      // Refused at once where the system tells of the closed port (Linux), silence where
      // it does not (Windows): either way nothing replied.
      {{closed}, std::nullopt, true},
      {{s, r}, DnsOutcome::Timeout, false},
      {{r}, DnsOutcome::NoServer, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const DnsResult result =
        query_mx(name, cases[i].servers, kScaledServerTime, kScaledServerTime * 3);
    if (cases[i].outcome) {
      EXPECT_EQ(result.outcome, *cases[i].outcome) << result.error;
    }
    EXPECT_EQ(result.unanswered, cases[i].unanswered) << result.error;
  }
}

TEST_F(MxLookupTest, NameIsMatchedWithoutCaseOrTrailingDot) {
  dns_.set_mx("Mixed.Example.TEST.", {{1, "mx.example.test"}});
  EXPECT_EQ(describe(resolve("mixed.EXAMPLE.test")), describe(host("mx.example.test.")));
}

TEST_F(MxLookupTest, BadNameFallsBackEachPassAndFails) {
  fallback_.set_mx("a..example.test", {{1, "never.example.test"}});
  const DnsResult direct = query_mx("a..example.test", settings_.resolvers, kTimeout, kTimeout);
  EXPECT_EQ(direct.outcome, DnsOutcome::Failure);
  EXPECT_FALSE(direct.error.empty());
  EXPECT_EQ(query_mx_system("a..example.test", resolv_conf_.path()).outcome, DnsOutcome::Failure);

  EXPECT_EQ(describe(resolve("a..example.test")), describe(verdict(kFailed)));
  // Neither configuration can send a name with an empty label.
  EXPECT_EQ(dns_.total_queries(), 0);
  EXPECT_EQ(fallback_.total_queries(), 0);
}

// A resolver list that cannot be used at all is an "other failure": each pass then asks
// once through the system configuration, here the loopback resolv.conf.
TEST_F(MxLookupTest, OtherFailureAsksTheSystemConfiguration) {
  settings_.resolvers = {{"resolver.invalid", 53}};
  fallback_.set_mx("fallback.example.test",
                   {{30, "b.example.test"}, {20, "a.example.test"}, {20, "c.example.test"}});
  EXPECT_EQ(describe(resolve("fallback.example.test")), describe(host("a.example.test.")));
  EXPECT_EQ(fallback_.queries("fallback.example.test"), 1);

  // A fallback without records counts the pass, even a non-existent name.
  fallback_.set_rcode("gone.example.test", Rcode::NxDomain);
  EXPECT_EQ(describe(resolve("gone.example.test")), describe(verdict(kFailed)));
  EXPECT_EQ(fallback_.queries("gone.example.test"), 3);

  // The null MX says the same through the system configuration: no mail, at once.
  fallback_.set_mx("void.example.test", {{0, "."}});
  EXPECT_EQ(describe(resolve("void.example.test")), describe(verdict(kMissing)));
  EXPECT_EQ(fallback_.queries("void.example.test"), 1);
}

// Public resolvers that reply to nothing, as on a network that drops DNS toward them
// but lets it through to its own resolver: each pass then asks the system's resolver
// configuration once, whose answer stands as a public resolver's would. A public resolver
// that replies at all, even with a refusal, is no such sign.
struct UnansweredCase {
  const char* label;
  bool closed_port;    // the public resolver's port is closed, not silent
  bool other_refuses;  // a second public resolver answers REFUSED
  Script system;       // how the system's resolver answers
  Result result;
  MxAnswerSource source;
  int system_queries;
};

void PrintTo(const UnansweredCase& c, std::ostream* out) { *out << c.label; }

class UnansweredPublicTest : public MxLookupTest,
                             public ::testing::WithParamInterface<UnansweredCase> {};

TEST_P(UnansweredPublicTest, AsksTheSystemResolver) {
  const auto& c = GetParam();
  const std::string name = "blocked.example.test";
  dns_.set_silent(name);
  DnsServer refusing;
  refusing.set_rcode(name, Rcode::Refused);
  std::uint16_t closed_port = 0;
  {
    DnsServer gone;
    closed_port = gone.port();
  }
  // Each resolver is asked within the lifetime, whichever comes first.
  settings_.dns_server_timeout = kScaledServerTime;
  settings_.dns_lifetime = kScaledLifetime;
  settings_.resolvers = {{"127.0.0.1", c.closed_port ? closed_port : dns_.port()}};
  if (c.other_refuses) settings_.resolvers.push_back({"127.0.0.1", refusing.port()});
  c.system(fallback_, name);

  const ConnectivityWait network(settings_);
  const MxLookup::Found found = MxLookup(settings_, network).lookup(name);
  EXPECT_EQ(describe(found.result), describe(c.result));
  EXPECT_EQ(found.source, c.source);
  EXPECT_EQ(fallback_.queries(name), c.system_queries);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnansweredPublicTest,
    ::testing::Values(UnansweredCase{"SystemHasTheExchanger", false, false,
                                     [](DnsServer& d, const std::string& n) {
                                       d.set_mx(n, {{5, "mx.sys.test"}});
                                     },
                                     host("mx.sys.test."), MxAnswerSource::system_fallback, 1},
                      UnansweredCase{"PortClosed", true, false,
                                     [](DnsServer& d, const std::string& n) {
                                       d.set_mx(n, {{5, "mx.sys.test"}});
                                     },
                                     host("mx.sys.test."), MxAnswerSource::system_fallback, 1},
                      UnansweredCase{"SystemSaysNoSuchDomain", false, false, rcode(Rcode::NxDomain),
                                     verdict(kMissing), MxAnswerSource::system_fallback, 1},
                      UnansweredCase{"SystemFailsToo", false, false, rcode(Rcode::ServFail),
                                     verdict(kFailed), MxAnswerSource::none, 3},
                      UnansweredCase{"ARefusalIsAReply", false, true,
                                     [](DnsServer& d, const std::string& n) {
                                       d.set_mx(n, {{5, "mx.sys.test"}});
                                     },
                                     verdict(kFailed), MxAnswerSource::none, 0}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

struct SystemCase {
  const char* label;
  std::string conf;  // with PORT and ODD replaced by the two servers' ports
  const char* name;
  DnsOutcome outcome;
  // How a second server, at ODD, answers sys.example.test.
  std::function<void(DnsServer&, const std::string&)> odd = {};
  // Why Wine cannot show the case, where it is skipped; null where it can.
  const char* not_under_wine = nullptr;
};

class SystemConfigurationTest : public MxLookupTest,
                                public ::testing::WithParamInterface<SystemCase> {
 protected:
  DnsServer odd_;
};

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

TEST_P(SystemConfigurationTest, QueryThroughResolvConf) {
  if (GetParam().not_under_wine != nullptr && running_under_wine())
    GTEST_SKIP() << GetParam().not_under_wine;
  fallback_.set_mx("sys.example.test", {{7, "mx.sys.example.test"}});
  fallback_.set_rcode("gone.example.test", Rcode::NxDomain);
  if (GetParam().odd) GetParam().odd(odd_, "sys.example.test");
  std::string text = GetParam().conf;
  replace_all(text, "PORT", std::to_string(fallback_.port()));
  replace_all(text, "ODD", std::to_string(odd_.port()));
  const auto conf = TempResolvConf::holding(text);
  const DnsResult result = query_mx_system(GetParam().name, conf.path());
  EXPECT_EQ(result.outcome, GetParam().outcome) << result.error;
  if (result.outcome == DnsOutcome::Records) {
    EXPECT_EQ(result.records, (std::vector<MxRecord>{{7, "mx.sys.example.test."}}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SystemConfigurationTest,
    ::testing::Values(
        SystemCase{"PortedEntry", "nameserver 127.0.0.1:PORT\noptions timeout:1 attempts:1\n",
                   "sys.example.test", DnsOutcome::Records},
        SystemCase{"NxDomain", "nameserver 127.0.0.1:PORT\noptions timeout:1 attempts:1\n",
                   "gone.example.test", DnsOutcome::NxDomain},
        SystemCase{"SecondEntryAfterDeadServer",
                   "# loopback only\nnameserver 127.0.0.1:9\nnameserver 127.0.0.1:PORT\n"
                   "options timeout:1 attempts:1\n",
                   "sys.example.test", DnsOutcome::Records},
        // The port's refusal (ICMP port unreachable) ends the query at once.
        SystemCase{"NothingListening",
                   "nameserver 127.0.0.1:9\noptions timeout:1 attempts:1\n",
                   "sys.example.test",
                   DnsOutcome::NoServer,
                   {},
                   "Wine passes no ICMP port unreachable on to a UDP socket: the query times out"},
        // A server whose reply is no answer is passed over, as in the direct query.
        SystemCase{"FormErrThenAnswer",
                   "nameserver 127.0.0.1:ODD\nnameserver 127.0.0.1:PORT\n"
                   "options timeout:1 attempts:1\n",
                   "sys.example.test", DnsOutcome::Records,
                   [](DnsServer& d, const std::string& n) { d.set_rcode(n, Rcode::FormErr); }},
        SystemCase{"SilenceThenAnswer",
                   "nameserver 127.0.0.1:ODD\nnameserver 127.0.0.1:PORT\n"
                   "options timeout:1 attempts:1\n",
                   "sys.example.test", DnsOutcome::Records,
                   [](DnsServer& d, const std::string& n) { d.set_silent(n); }}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// Silent nameservers behind a resolv.conf: one fallback query sends each exactly the
// queries of glibc's schedule for that configuration (options timeout:N attempts:N, at
// most three nameservers), then gives up. The timeouts are glibc's whole seconds.
struct SilentSystemCase {
  const char* label;
  int servers;
  const char* options;
  std::vector<int> queries;  // received by each server
};

void PrintTo(const SilentSystemCase& c, std::ostream* out) { *out << c.label; }

class SilentSystemServersTest : public ::testing::TestWithParam<SilentSystemCase> {};

TEST_P(SilentSystemServersTest, EachGetsGlibcsNumberOfQueries) {
  const auto& c = GetParam();
  const std::string name = "silent.example.test";
  std::vector<std::unique_ptr<DnsServer>> servers;
  std::string text;
  for (int i = 0; i < c.servers; ++i) {
    servers.push_back(std::make_unique<DnsServer>());
    servers.back()->set_silent(name);
    text += "nameserver 127.0.0.1:" + std::to_string(servers.back()->port()) + "\n";
  }
  text += c.options;
  const auto conf = TempResolvConf::holding(text);
  const DnsResult result = query_mx_system(name, conf.path());
  EXPECT_EQ(result.outcome, DnsOutcome::Timeout) << result.error;
  std::vector<int> received;
  for (const auto& server : servers) received.push_back(server->queries(name));
  EXPECT_EQ(received, c.queries);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SilentSystemServersTest,
    ::testing::Values(
        SilentSystemCase{"TwoAttemptsOfOneServer", 1, "options timeout:1 attempts:2\n", {2}},
        SilentSystemCase{"TwoAttemptsOfTwoServers", 2, "options timeout:1 attempts:2\n", {2, 2}},
        SilentSystemCase{"AtMostThreeServers", 4, "options timeout:1 attempts:1\n", {1, 1, 1, 0}}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST_F(MxLookupTest, UnreadableSystemConfigurationIsAFailure) {
  const DnsResult result = query_mx_system("sys.example.test", "/nonexistent/morvanta/resolv.conf");
  EXPECT_EQ(result.outcome, DnsOutcome::Failure);
  EXPECT_EQ(fallback_.total_queries(), 0);
}

// Several servers asked in the given order: each is asked only after the one before
// it has failed, and a silent server ends the pass when its timeout is the lifetime.
TEST(DnsQueryOrder, ServersAreAskedOneAtATimeInOrder) {
  const std::string name = "order.example.test";
  DnsServer failing;
  DnsServer silent;
  DnsServer answering;
  failing.set_rcode(name, Rcode::ServFail);
  silent.set_silent(name);
  answering.set_mx(name, {{1, "mx.order.example.test"}});
  const Endpoint f{"127.0.0.1", failing.port()};
  const Endpoint s{"127.0.0.1", silent.port()};
  const Endpoint a{"127.0.0.1", answering.port()};

  struct Case {
    std::vector<Endpoint> servers;
    milliseconds server_timeout;
    milliseconds lifetime;
    DnsOutcome outcome;
    std::array<int, 3> asked;  // failing, silent, answering
  };
  const std::vector<Case> cases = {
      {{f, a}, kTimeout, kTimeout, DnsOutcome::Records, {1, 0, 1}},
      {{a, f}, kTimeout, kTimeout, DnsOutcome::Records, {0, 0, 1}},
      {{f, s, a}, kTimeout, kLongLifetime, DnsOutcome::Records, {1, 1, 1}},
      {{s, a}, kTimeout, kTimeout, DnsOutcome::Timeout, {0, 1, 0}},
      {{f, f}, kTimeout, kTimeout, DnsOutcome::NoServer, {2, 0, 0}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const auto& c = cases[i];
    const std::array<int, 3> before = {failing.queries(name), silent.queries(name),
                                       answering.queries(name)};
    const DnsResult result = query_mx(name, c.servers, c.server_timeout, c.lifetime);
    EXPECT_EQ(result.outcome, c.outcome) << result.error;
    EXPECT_EQ(failing.queries(name) - before[0], c.asked[0]);
    EXPECT_EQ(silent.queries(name) - before[1], c.asked[1]);
    EXPECT_EQ(answering.queries(name) - before[2], c.asked[2]);
  }
}

TEST(DnsQueryOrder, Ipv6Server) {
  DnsServer dns("::1");
  dns.set_mx("six.example.test", {{3, "mx6.example.test"}});
  const DnsResult result = query_mx("six.example.test", {{"::1", dns.port()}}, kTimeout, kTimeout);
  EXPECT_EQ(result.outcome, DnsOutcome::Records) << result.error;
  EXPECT_EQ(result.records, (std::vector<MxRecord>{{3, "mx6.example.test."}}));
}

TEST(DnsQueryOrder, EmptyServerListIsNoServer) {
  EXPECT_EQ(query_mx("x.example.test", {}, kTimeout, kTimeout).outcome, DnsOutcome::NoServer);
}

#ifndef _WIN32
// A socket that this computer cannot make says nothing about the servers: the query ends
// as a local failure, which the lookup repeats uncounted, instead of every server failing.
TEST(DnsQueryOrder, NoDescriptorToSpareIsALocalFailure) {
#ifdef MORVANTA_UBSAN_NEEDS_DESCRIPTORS
  GTEST_SKIP() << "UBSan's vptr check needs descriptors of its own";
#endif
  DnsServer dns;
  dns.set_mx("spare.example.test", {{10, "mx.example.test"}});
  const std::vector<Endpoint> servers = {{"127.0.0.1", dns.port()}};
  ASSERT_EQ(query_mx("spare.example.test", servers, kTimeout, kTimeout).outcome,
            DnsOutcome::Records);

  DescriptorSqueeze squeeze;
  ASSERT_TRUE(squeeze.ok());
  const DnsResult result = query_mx("spare.example.test", servers, kTimeout, kTimeout);
  ASSERT_TRUE(squeeze.restore());
  EXPECT_EQ(result.outcome, DnsOutcome::LocalFailure) << result.error;
  EXPECT_TRUE(is_local_resource_failure(result.local_cause)) << result.error;
}
#endif

// Four servers that all fail: every pass visits each once, in an order that should be
// a uniform permutation. 1200 passes over 24 orders give about 50 of each; the chi-square
// bound 70 (23 degrees of freedom) is exceeded by chance with a probability below 1e-6.
TEST_F(MxLookupTest, EachPassShufflesTheServersUniformly) {
  const std::string name = "shuffle.example.test";
  constexpr int kServers = 4;
  constexpr int kCalls = 400;
  constexpr int kPasses = kCalls * 3;
  std::vector<std::unique_ptr<DnsServer>> servers;
  std::mutex mutex;
  std::string order;
  std::map<std::string, int> seen;
  settings_.resolvers.clear();
  // Every server answers at once; a generous lifetime keeps a loaded machine from ending
  // a pass before all four were asked, which would blur the permutations counted.
  settings_.dns_server_timeout = std::chrono::seconds(5);
  settings_.dns_lifetime = std::chrono::seconds(5);
  for (int i = 0; i < kServers; ++i) {
    servers.push_back(std::make_unique<DnsServer>());
    servers.back()->set_rcode(name, Rcode::ServFail);
    servers.back()->set_on_query([&, i](const std::string&, DnsServer::Transport) {
      std::lock_guard lock(mutex);
      order += static_cast<char>('a' + i);
      if (order.size() == kServers) {
        ++seen[order];
        order.clear();
      }
    });
    settings_.resolvers.push_back({"127.0.0.1", servers.back()->port()});
  }
  for (int call = 0; call < kCalls; ++call) {
    ASSERT_EQ(describe(resolve(name)), describe(verdict(kFailed)));
  }

  std::lock_guard lock(mutex);
  EXPECT_TRUE(order.empty());
  int passes = 0;
  for (const auto& [permutation, count] : seen) {
    EXPECT_EQ(std::set<char>(permutation.begin(), permutation.end()).size(),
              static_cast<std::size_t>(kServers))
        << permutation;
    passes += count;
  }
  EXPECT_EQ(passes, kPasses);
  EXPECT_EQ(seen.size(), 24u);
  const double expected = kPasses / 24.0;
  double chi_square = 0;
  for (const auto& [permutation, count] : seen) {
    chi_square += (count - expected) * (count - expected) / expected;
  }
  chi_square += static_cast<double>(24 - seen.size()) * expected;
  EXPECT_LT(chi_square, 70.0);
}

// The network drops while a query is under way (the server's handler takes the
// connectivity target down) and comes back when the check starts waiting: the pass is
// repeated and not counted.
TEST_F(MxLookupTest, NetworkLossDuringAQueryRepeatsThePassUncounted) {
  struct Case {
    const char* label;
    std::function<void(DnsServer&, const std::string&)> script;
    bool drop_before_first_pass;
    Result result;
    int queries;
  };
  const std::vector<Case> cases = {
      // 1 interrupted pass + 3 counted ones.
      {"servfail", [](DnsServer& d, const std::string& n) { d.set_rcode(n, Rcode::ServFail); },
       false, verdict(kFailed), 4},
      // The missing domain is only believed once the network has stayed up.
      {"nxdomain", [](DnsServer& d, const std::string& n) { d.set_rcode(n, Rcode::NxDomain); },
       false, verdict(kMissing), 2},
      {"timeout", [](DnsServer& d, const std::string& n) { d.set_silent(n); }, false,
       verdict(kFailed), 4},
      // Offline before the first pass: the wait comes first and costs no attempt.
      {"offline-first",
       [](DnsServer& d, const std::string& n) {
         d.set_mx(n, {{1, "mx.example.test"}});
       },
       true, host("mx.example.test."), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = std::string(c.label) + ".example.test";
    c.script(dns_, name);
    fallback_.set_rcode(name, Rcode::ServFail);
    std::atomic<bool> dropped{false};
    if (c.drop_before_first_pass) {
      target_.set_up(false);
      dropped = true;
    } else {
      dns_.set_on_query([&](const std::string&, DnsServer::Transport) {
        if (!dropped.exchange(true)) target_.set_up(false);
      });
    }
    std::atomic<int> waits{0};
    std::thread restorer;
    const Result result = resolve(name, [&] {
      // Bring the network back from another thread while the check waits.
      if (waits++ == 0) restorer = std::thread([&] { target_.set_up(true); });
    });
    if (restorer.joinable()) restorer.join();
    dns_.set_on_query({});
    EXPECT_EQ(describe(result), describe(c.result));
    EXPECT_EQ(dns_.queries(name), c.queries);
    EXPECT_EQ(waits.load(), 1);
    EXPECT_TRUE(target_.is_up());
  }
}

// Each call has its own channel: many threads at once all get their own answers.
TEST_F(MxLookupTest, HundredThreadsAtOnce) {
  constexpr int kThreads = 100;
  // No answer here is meant to time out. A hundred lookups at once take far longer than one
  // under Wine: with a second such test on the same two cores, answers came after up to
  // 1.3 s (half of them after 0.9 s), past the short limits of the other tests.
  settings_.dns_server_timeout = kUnhurriedDns;
  settings_.dns_lifetime = kUnhurriedDns;
  for (int i = 0; i < kThreads; ++i) {
    const std::string name = "t" + std::to_string(i) + ".example.test";
    // The system's resolver knows the same, for passes that a busy machine lets run out.
    for (DnsServer* server : {&dns_, &fallback_}) {
      if (i % 4 == 3) {
        server->set_rcode(name, Rcode::NxDomain);
      } else {
        server->set_mx(name, {{20, "b" + name}, {10, "a" + name}});
      }
    }
  }
  const ConnectivityWait network(settings_);
  const MxLookup lookup(settings_, network);
  std::vector<std::string> results(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        results[static_cast<std::size_t>(i)] =
            describe(lookup.resolve("t" + std::to_string(i) + ".example.test"));
      });
    }
  }
  for (int i = 0; i < kThreads; ++i) {
    const std::string name = "t" + std::to_string(i) + ".example.test";
    EXPECT_EQ(results[static_cast<std::size_t>(i)],
              describe(i % 4 == 3 ? verdict(kMissing) : host("a" + name + ".")));
  }
}

}  // namespace

}  // namespace morvanta
