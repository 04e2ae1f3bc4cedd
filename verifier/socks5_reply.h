#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace morvanta {

// The replies of a SOCKS5 proxy (RFC 1928; username and password, RFC 1929), judged apart
// from any I/O: octets in, a judgement out. Every reply is bounded (the longest, a CONNECT
// reply with a 255-octet domain name, is kSocksMaxConnectReply octets), and anything that
// is not a well-formed reply of its kind is a fault with a text of its own. Pure: each
// function reads only the octets it is given.

// The method-selection reply (RFC 1928 section 3) and the reply to a username and
// password (RFC 1929 section 2) are two octets each.
inline constexpr std::size_t kSocksShortReply = 2;
// VER REP RSV ATYP, a length octet, 255 octets of name, two of port (RFC 1928 section 6).
inline constexpr std::size_t kSocksMaxConnectReply = 4 + 1 + 255 + 2;

// The authentication methods of RFC 1928 section 3 that this client offers, and the
// answer that refuses every method offered.
enum class SocksMethod : std::uint8_t {
  none = 0x00,
  username_password = 0x02,
  no_acceptable = 0xFF,
};

// How a reply was judged.
struct SocksJudgement {
  enum class Kind {
    incomplete,  // more octets are needed: `needed` in all, as far as known yet
    ok,          // a well-formed reply that grants what was asked
    refused,     // a well-formed reply that refuses it; `text` says why
    malformed,   // no reply of this kind; `text` says why
  };
  Kind kind = Kind::incomplete;
  std::size_t needed = 0;  // for incomplete: the reply's whole length, as far as known
  std::size_t length = 0;  // for the others: the octets of the reply that were judged
  // For refused and malformed: "Proxy: ...", the program's own English.
  std::string text;
  // Whether the failure lies with the proxy itself (its own failure, a command or address
  // type it cannot serve, credentials, a malformed reply) rather than with the destination
  // it was asked to reach (refused, unreachable, TTL expired, not allowed by its ruleset).
  bool proxy_fault = false;
  // For a method-selection reply that grants one: the method chosen.
  std::optional<SocksMethod> method;
};

// Judges the method-selection reply to an offer of "no authentication", and of username
// and password too when `offered_password`: VER 5 and a method that was offered, or 0xFF,
// which refuses them all.
SocksJudgement judge_method_reply(std::span<const std::uint8_t> octets, bool offered_password);

// Judges the reply to a username and password (RFC 1929 section 2): STATUS 0 grants, any
// other refuses ("Proxy: the user name or password was refused").
SocksJudgement judge_auth_reply(std::span<const std::uint8_t> octets);

// Judges the reply to CONNECT (RFC 1928 section 6): VER 5, REP, RSV, then, when REP grants,
// a bound address of type IPv4, domain name or IPv6 and a port, all of which must be read
// before the destination's own octets. A refusal is judged on its first four octets, with
// its code's own text ("Proxy: connection refused", "Proxy: unassigned reply code 9").
SocksJudgement judge_connect_reply(std::span<const std::uint8_t> octets);

// Returns the text of CONNECT reply code `rep`, "Proxy: ..." (RFC 1928 section 6).
std::string socks_reply_text(std::uint8_t rep);

// Returns whether CONNECT reply code `rep` is a failure of the proxy itself rather than of
// the destination: general failure, command or address type not supported, any code that
// RFC 1928 leaves unassigned.
bool is_proxy_fault(std::uint8_t rep);

}  // namespace morvanta
