/*
 * Checks how octets received from a SOCKS5 proxy are judged and which octets are built to send to
 * one. Parameterized suites take a row of a table, hand its octets to a judging function and
 * compare the kind, the size, the text and who is at fault. A plain test at the end compares built
 * requests octet by octet. No case opens a socket, so a row can hold a reply cut at any point.
 */
#include "verifier/socks5_reply.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "verifier/socks5_request.h"

namespace morvanta {

namespace {

using Kind = SocksJudgement::Kind;
using Octets = std::vector<std::uint8_t>;

// Every reply code of RFC 1928 section 6 with its own text, and whether the failure lies
// with the proxy itself or with the destination it was asked to reach.
struct CodeCase {
  std::uint8_t rep;
  const char* text;
  // Read for refusals only; the test returns before it for code 0.
  bool proxy_fault;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CodeCase. The conversion to int matters: a std::uint8_t would be streamed as a character, not as
// a number.
void PrintTo(const CodeCase& c, std::ostream* os) { *os << int{c.rep}; }

class ConnectReplyCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(ConnectReplyCode, HasItsOwnText) {
  const CodeCase& c = GetParam();
  const Octets reply = {0x05, c.rep, 0x00, 0x01, 127, 0, 0, 1, 0x1F, 0x90};
  const SocksJudgement judgement = judge_connect_reply(reply);
  EXPECT_EQ(socks_reply_text(c.rep), c.text);
  // "time" is kept for deadlines, which the probe reports as a timeout.
  EXPECT_EQ(std::string(c.text).find("time"), std::string::npos);
  // Success has to account for the whole reply, bound address included, so that the caller knows
  // where the proxy's octets end.
  if (c.rep == 0) {
    EXPECT_EQ(judgement.kind, Kind::ok);
    EXPECT_EQ(judgement.length, reply.size());
    return;
  }
  EXPECT_EQ(judgement.kind, Kind::refused);
  EXPECT_EQ(judgement.text, c.text);
  EXPECT_EQ(judgement.proxy_fault, c.proxy_fault);
  // The blame is asked for both through the judgement and directly, so the two answers cannot
  // drift apart.
  EXPECT_EQ(is_proxy_fault(c.rep), c.proxy_fault);
  // A refusal is told by its head alone: some servers close without a bound address.
  EXPECT_EQ(judge_connect_reply(Octets(reply.begin(), reply.begin() + 4)).text, c.text);
}

// Codes 9 and 255 sample the unassigned range, whose text carries the code in decimal. The last
// argument names each case by its code, since GoogleTest wants unique names made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rfc1928, ConnectReplyCode,
    ::testing::Values(CodeCase{0x00, "Proxy: succeeded", false},
                      CodeCase{0x01, "Proxy: general SOCKS server failure", true},
                      CodeCase{0x02, "Proxy: connection not allowed by ruleset", false},
                      CodeCase{0x03, "Proxy: network unreachable", false},
                      CodeCase{0x04, "Proxy: host unreachable", false},
                      CodeCase{0x05, "Proxy: connection refused", false},
                      CodeCase{0x06, "Proxy: TTL expired", false},
                      CodeCase{0x07, "Proxy: command not supported", true},
                      CodeCase{0x08, "Proxy: address type not supported", true},
                      CodeCase{0x09, "Proxy: unassigned reply code 9", true},
                      CodeCase{0xFF, "Proxy: unassigned reply code 255", true}),
    [](const auto& test) { return std::to_string(int{test.param.rep}); });

// CONNECT replies of every address type, cut short, followed by the greeting, malformed.
struct ShapeCase {
  const char* name;
  Octets octets;
  Kind kind;
  std::size_t size;  // needed (incomplete) or length (the others)
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class ConnectReplyShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ConnectReplyShape, IsJudgedByItsOwnLength) {
  const ShapeCase& c = GetParam();
  const SocksJudgement judgement = judge_connect_reply(c.octets);
  EXPECT_EQ(judgement.kind, c.kind);
  // One column serves two fields. For an incomplete reply it is the total size to wait for, not
  // the number of octets missing: HeadOnly holds 4 octets and expects 10.
  EXPECT_EQ(c.kind == Kind::incomplete ? judgement.needed : judgement.length, c.size);
  // The exact wording is left open here; only the prefix and the blame are fixed.
  if (c.kind == Kind::malformed) {
    EXPECT_TRUE(judgement.text.starts_with("Proxy: ")) << judgement.text;
    EXPECT_TRUE(judgement.proxy_fault);
  }
}

// Pads head with extra filler octets. For an IPv6 reply, 4 octets of head and 18 of tail (16 of
// address, 2 of port) make 22; a tail of 17 is one short.
Octets with_tail(Octets head, std::size_t extra) {
  head.resize(head.size() + extra, 0x41);
  return head;
}

// A whole reply is 4 octets of head, the address and 2 of port: 10 for IPv4, 22 for IPv6. A name
// adds its own length octet, so 3 characters give 4 + 1 + 3 + 2 = 10, none gives 7 and 255 give
// 262. Until that length octet has arrived only 5 can be asked for. Malformed rows expect 4
// however much follows, as the head already decides.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ConnectReplyShape,
    ::testing::Values(
        ShapeCase{"Empty", {}, Kind::incomplete, 4},
        ShapeCase{"HeadOnly", {0x05, 0x00, 0x00, 0x01}, Kind::incomplete, 10},
        ShapeCase{"Ipv4", {0x05, 0x00, 0x00, 0x01, 1, 2, 3, 4, 0, 25}, Kind::ok, 10},
        // The exchanger's greeting may come in the same segment; it is not the reply's.
        ShapeCase{"Ipv4ThenGreeting",
                  {0x05, 0x00, 0x00, 0x01, 1, 2, 3, 4, 0, 25, '2', '2', '0'},
                  Kind::ok,
                  10},
        ShapeCase{"Ipv6", with_tail({0x05, 0x00, 0x00, 0x04}, 18), Kind::ok, 22},
        ShapeCase{"Ipv6CutShort", with_tail({0x05, 0x00, 0x00, 0x04}, 17), Kind::incomplete, 22},
        ShapeCase{"NameWithoutLength", {0x05, 0x00, 0x00, 0x03}, Kind::incomplete, 5},
        ShapeCase{"Name", with_tail({0x05, 0x00, 0x00, 0x03, 3}, 5), Kind::ok, 10},
        ShapeCase{"LongestName", with_tail({0x05, 0x00, 0x00, 0x03, 255}, 257), Kind::ok,
                  kSocksMaxConnectReply},
        ShapeCase{"EmptyName", {0x05, 0x00, 0x00, 0x03, 0, 0, 25}, Kind::ok, 7},
        // Reserved octet filled in: nothing rides on it.
        ShapeCase{"ReservedNotZero", {0x05, 0x00, 0x01, 0x01, 1, 2, 3, 4, 0, 25}, Kind::ok, 10},
        ShapeCase{"RefusedWithoutAddress", {0x05, 0x05, 0x00, 0x00}, Kind::refused, 4},
        ShapeCase{"NotVersion5", {0x04, 0x5A, 0x00, 0x19, 1, 2, 3, 4}, Kind::malformed, 4},
        ShapeCase{
            "UnknownAddressType", {0x05, 0x00, 0x00, 0x02, 1, 2, 3, 4, 0, 25}, Kind::malformed, 4},
        // An HTTP proxy or a mail server where a SOCKS5 proxy was named.
        ShapeCase{"HttpAnswer", {'H', 'T', 'T', 'P', '/', '1', '.', '1'}, Kind::malformed, 4},
        ShapeCase{"SmtpGreeting", {'2', '2', '0', ' ', 'm', 'x'}, Kind::malformed, 4}),
    [](const auto& test) { return std::string(test.param.name); });

// Method selection and authentication: what is offered and what comes back.
struct ShortCase {
  const char* name;
  bool auth;  // judged as the reply to username and password, else to the greeting
  // Passed to the judge of the greeting's reply only; it has no effect on rows with auth set.
  bool offered_password;
  Octets octets;
  Kind kind;
  // Compared for ok rows as well; incomplete rows never reach that check.
  const char* text;  // for refused and malformed
};

void PrintTo(const ShortCase& c, std::ostream* os) { *os << c.name; }

class ShortReply : public ::testing::TestWithParam<ShortCase> {};

TEST_P(ShortReply, IsJudged) {
  const ShortCase& c = GetParam();
  const SocksJudgement judgement =
      c.auth ? judge_auth_reply(c.octets) : judge_method_reply(c.octets, c.offered_password);
  EXPECT_EQ(judgement.kind, c.kind);
  if (c.kind == Kind::incomplete) {
    // Both kinds of reply share one fixed length, so the same constant is the size to wait for and
    // the length of a whole reply.
    EXPECT_EQ(judgement.needed, kSocksShortReply);
  } else {
    EXPECT_EQ(judgement.length, kSocksShortReply);
    EXPECT_EQ(judgement.text, c.text);
    // At this stage every failure counts against the proxy, refused credentials included. A
    // refused CONNECT differs: there the destination may be to blame.
    EXPECT_EQ(judgement.proxy_fault, c.kind != Kind::ok);
  }
}

// Shared by two rows, since status 0x01 and status 0xFF must read the same.
const char* const kRefusedCredentials = "Proxy: the user name or password was refused";

// The same octets can be judged differently depending on the offer: 0x05 0x02 is ok when a
// password was offered and malformed when it was not, and the text for 0xFF changes with it too.
INSTANTIATE_TEST_SUITE_P(
    Rfc1928And1929, ShortReply,
    ::testing::Values(
        ShortCase{"MethodCutShort", false, false, {0x05}, Kind::incomplete, ""},
        ShortCase{"NoAuthentication", false, false, {0x05, 0x00}, Kind::ok, ""},
        ShortCase{"NoAuthenticationWhenPasswordOffered", false, true, {0x05, 0x00}, Kind::ok, ""},
        ShortCase{"Password", false, true, {0x05, 0x02}, Kind::ok, ""},
        ShortCase{"PasswordNotOffered",
                  false,
                  false,
                  {0x05, 0x02},
                  Kind::malformed,
                  "Proxy: chose an authentication method not offered"},
        ShortCase{"Gssapi",
                  false,
                  true,
                  {0x05, 0x01},
                  Kind::malformed,
                  "Proxy: chose an authentication method not offered"},
        ShortCase{"WantsPassword",
                  false,
                  false,
                  {0x05, 0xFF},
                  Kind::refused,
                  "Proxy: it asks for a user name and password"},
        ShortCase{"NoneAcceptable",
                  false,
                  true,
                  {0x05, 0xFF},
                  Kind::refused,
                  "Proxy: it accepts neither no authentication nor a user name and password"},
        ShortCase{
            "Socks4", false, false, {0x04, 0x00}, Kind::malformed, "Proxy: not a SOCKS5 server"},
        ShortCase{"SmtpGreeting",
                  false,
                  false,
                  {'2', '2'},
                  Kind::malformed,
                  "Proxy: not a SOCKS5 server"},
        ShortCase{"AuthCutShort", true, true, {0x01}, Kind::incomplete, ""},
        ShortCase{"AuthGranted", true, true, {0x01, 0x00}, Kind::ok, ""},
        // Several servers answer with the SOCKS version in place of the subnegotiation's.
        ShortCase{"AuthGrantedVersion5", true, true, {0x05, 0x00}, Kind::ok, ""},
        ShortCase{"AuthRefused", true, true, {0x01, 0x01}, Kind::refused, kRefusedCredentials},
        ShortCase{
            "AuthRefusedOtherStatus", true, true, {0x01, 0xFF}, Kind::refused, kRefusedCredentials},
        ShortCase{"AuthOtherVersion",
                  true,
                  true,
                  {0x02, 0x00},
                  Kind::malformed,
                  "Proxy: malformed reply to the user name and password"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SocksRequest, CarriesWhatRfc1928And1929Ask) {
  // Version, number of methods, then the methods: 0x00 for no authentication and, if a password is
  // at hand, 0x02 after it.
  EXPECT_EQ(socks_greeting(false), (Octets{0x05, 0x01, 0x00}));
  EXPECT_EQ(socks_greeting(true), (Octets{0x05, 0x02, 0x00, 0x02}));
  EXPECT_EQ(socks_auth_request("ab", "c%d"), (Octets{0x01, 2, 'a', 'b', 3, 'c', '%', 'd'}));
  EXPECT_EQ(socks_auth_request("ab", ""), (Octets{0x01, 2, 'a', 'b', 0}));
  // Each length travels in a single octet, so 255 is the longest that fits and 256 yields no
  // request. An empty user name is turned down as well, while an empty password is sent with
  // length 0.
  EXPECT_EQ(socks_auth_request("", "pw"), std::nullopt);
  EXPECT_EQ(socks_auth_request(std::string(256, 'u'), "pw"), std::nullopt);
  EXPECT_EQ(socks_auth_request("u", std::string(256, 'p')), std::nullopt);
  EXPECT_TRUE(socks_auth_request(std::string(255, 'u'), std::string(255, 'p')));
  EXPECT_EQ(socks_connect_request(std::array<std::uint8_t, 4>{192, 0, 2, 1}, 25),
            (Octets{0x05, 0x01, 0x00, 0x01, 192, 0, 2, 1, 0, 25}));
  std::array<std::uint8_t, 16> six{};
  six[15] = 1;
  const Octets six_request = socks_connect_request(six, 2525);
  EXPECT_EQ(six_request.size(), 22U);
  EXPECT_EQ(six_request[3], 0x04);
  // The port follows 4 octets of head and 16 of address, hence index 20. 2525 is 0x09DD, so the
  // octets are 9 and 221.
  EXPECT_EQ(six_request[20], 2525 >> 8);
  EXPECT_EQ(six_request[21], 2525 & 0xFF);
  // The trailing dot is not sent: 11 characters go in and the length octet says 10. Port 587 is
  // 0x024B.
  EXPECT_EQ(socks_connect_request("mx.example.", 587),
            (Octets{0x05, 0x01, 0x00, 0x03, 10, 'm', 'x', '.', 'e', 'x', 'a', 'm', 'p', 'l', 'e',
                    0x02, 0x4B}));
  // Nothing is left of this name once its dot is removed.
  EXPECT_EQ(socks_connect_request(".", 25), std::nullopt);
  EXPECT_EQ(socks_connect_request("mx\r\n.example", 25), std::nullopt);
  EXPECT_EQ(socks_connect_request(std::string(256, 'a'), 25), std::nullopt);
  // The limit holds for the name without its dot, so these 256 characters still fit.
  EXPECT_TRUE(socks_connect_request(std::string(255, 'a') + ".", 25));
}

}  // namespace

}  // namespace morvanta
