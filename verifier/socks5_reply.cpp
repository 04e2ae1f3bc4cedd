#include "verifier/socks5_reply.h"

#include <utility>

namespace morvanta {

namespace {

// RFC 1928 sections 3 to 6, RFC 1929 section 2.
constexpr std::uint8_t kSocksVersion = 0x05;
constexpr std::uint8_t kAuthVersion = 0x01;
constexpr std::uint8_t kAuthSuccess = 0x00;
constexpr std::uint8_t kReplySucceeded = 0x00;
constexpr std::uint8_t kReplyGeneralFailure = 0x01;
constexpr std::uint8_t kReplyCommandNotSupported = 0x07;
constexpr std::uint8_t kReplyAddressTypeNotSupported = 0x08;
constexpr std::uint8_t kAddressIpv4 = 0x01;
constexpr std::uint8_t kAddressDomain = 0x03;
constexpr std::uint8_t kAddressIpv6 = 0x04;
constexpr std::size_t kIpv4Octets = 4;
constexpr std::size_t kIpv6Octets = 16;
constexpr std::size_t kPortOctets = 2;
// VER REP RSV ATYP; a domain name follows with its length octet.
constexpr std::size_t kConnectHead = 4;

SocksJudgement incomplete(std::size_t needed) {
  SocksJudgement judgement;
  judgement.needed = needed;
  return judgement;
}

SocksJudgement judged(SocksJudgement::Kind kind, std::size_t length, std::string text = {}) {
  SocksJudgement judgement;
  judgement.kind = kind;
  judgement.length = length;
  judgement.text = std::move(text);
  // Only CONNECT tells a failure of the destination; every other fault is the proxy's.
  judgement.proxy_fault = kind != SocksJudgement::Kind::ok;
  return judgement;
}

SocksJudgement malformed(std::size_t length, const char* why) {
  return judged(SocksJudgement::Kind::malformed, length, std::string("Proxy: ") + why);
}

}  // namespace

std::string socks_reply_text(std::uint8_t rep) {
  switch (rep) {
    case 0x00:
      return "Proxy: succeeded";
    case 0x01:
      return "Proxy: general SOCKS server failure";
    case 0x02:
      return "Proxy: connection not allowed by ruleset";
    case 0x03:
      return "Proxy: network unreachable";
    case 0x04:
      return "Proxy: host unreachable";
    case 0x05:
      return "Proxy: connection refused";
    case 0x06:
      return "Proxy: TTL expired";
    case 0x07:
      return "Proxy: command not supported";
    case 0x08:
      return "Proxy: address type not supported";
    default:
      return "Proxy: unassigned reply code " + std::to_string(rep);
  }
}

bool is_proxy_fault(std::uint8_t rep) {
  return rep == kReplyGeneralFailure || rep == kReplyCommandNotSupported ||
         rep >= kReplyAddressTypeNotSupported;
}

SocksJudgement judge_method_reply(std::span<const std::uint8_t> octets, bool offered_password) {
  if (octets.size() < kSocksShortReply) return incomplete(kSocksShortReply);
  if (octets[0] != kSocksVersion) return malformed(kSocksShortReply, "not a SOCKS5 server");
  const auto method = static_cast<SocksMethod>(octets[1]);
  if (method == SocksMethod::no_acceptable) {
    return judged(SocksJudgement::Kind::refused, kSocksShortReply,
                  offered_password
                      ? "Proxy: it accepts neither no authentication nor a user name and password"
                      : "Proxy: it asks for a user name and password");
  }
  // The server chooses one of the methods offered (RFC 1928 section 3); another one
  // would need a subnegotiation this client cannot hold.
  const bool offered =
      method == SocksMethod::none || (offered_password && method == SocksMethod::username_password);
  if (!offered) return malformed(kSocksShortReply, "chose an authentication method not offered");
  SocksJudgement judgement = judged(SocksJudgement::Kind::ok, kSocksShortReply);
  judgement.method = method;
  return judgement;
}

SocksJudgement judge_auth_reply(std::span<const std::uint8_t> octets) {
  if (octets.size() < kSocksShortReply) return incomplete(kSocksShortReply);
  // RFC 1929 puts the subnegotiation's version 1 first; several servers answer with the
  // SOCKS version 5 instead, and clients such as curl read the status alone. Both are
  // taken; anything else is no answer to a user name and password.
  if (octets[0] != kAuthVersion && octets[0] != kSocksVersion)
    return malformed(kSocksShortReply, "malformed reply to the user name and password");
  if (octets[1] != kAuthSuccess) {
    return judged(SocksJudgement::Kind::refused, kSocksShortReply,
                  "Proxy: the user name or password was refused");
  }
  return judged(SocksJudgement::Kind::ok, kSocksShortReply);
}

SocksJudgement judge_connect_reply(std::span<const std::uint8_t> octets) {
  if (octets.size() < kConnectHead) return incomplete(kConnectHead);
  if (octets[0] != kSocksVersion) return malformed(kConnectHead, "not a SOCKS5 reply to CONNECT");
  const std::uint8_t rep = octets[1];
  // RFC 1928 section 6: after a failure the server closes the connection, and some send
  // no bound address or one of type 0 first; the code alone says what failed. RSV is not
  // looked at: it carries nothing, and servers that fill it in are still understood.
  if (rep != kReplySucceeded) {
    SocksJudgement judgement =
        judged(SocksJudgement::Kind::refused, kConnectHead, socks_reply_text(rep));
    judgement.proxy_fault = is_proxy_fault(rep);
    return judgement;
  }
  std::size_t length = 0;
  switch (octets[3]) {
    case kAddressIpv4:
      length = kConnectHead + kIpv4Octets + kPortOctets;
      break;
    case kAddressIpv6:
      length = kConnectHead + kIpv6Octets + kPortOctets;
      break;
    case kAddressDomain:
      if (octets.size() < kConnectHead + 1) return incomplete(kConnectHead + 1);
      length = kConnectHead + 1 + octets[kConnectHead] + kPortOctets;
      break;
    default:
      // Without its length the end of the reply, and the start of the exchanger's
      // greeting, cannot be found.
      return malformed(kConnectHead, "a bound address of an unknown type");
  }
  if (octets.size() < length) return incomplete(length);
  return judged(SocksJudgement::Kind::ok, length);
}

}  // namespace morvanta
