#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvanta {

// One MX record (RFC 1035 section 3.3.9). `exchange` is absolute, with its trailing dot;
// the null MX of RFC 7505 (an exchange naming the root) is ".".
struct MxRecord {
  std::uint16_t preference = 0;
  std::string exchange;

  friend bool operator==(const MxRecord&, const MxRecord&) = default;
};

// What one reply to an MX question says.
enum class MxReplyKind {
  Records,       // MX records of the asked name, or of the name its CNAME chain reaches
  NxDomain,      // RCODE 3: the name does not exist
  NoData,        // NOERROR without answer records, or with only the CNAME chain
  NoMxRecords,   // NOERROR with records of the chain, none of which is MX
  ServerFailed,  // no usable answer: the server failed; `reason` says how
};

struct MxReply {
  MxReplyKind kind = MxReplyKind::ServerFailed;
  std::vector<MxRecord> records;  // only for Records, in answer order
  std::string reason;             // only for ServerFailed: a short text
};

// Returns what `message`, a DNS message received in reply to the question (`asked_name`,
// MX, IN), says. `asked_name` is a dotted name without escapes; a trailing dot is optional.
// Names compare without ASCII case. An exchange is given in text form with its trailing
// dot, special and non-printable octets escaped as "\." and "\DDD". Anything that is not
// a well-formed answer to that question is ServerFailed: QR clear, TC set, an opcode other
// than QUERY, an RCODE other than NOERROR and NXDOMAIN, another question, answer records
// of a name that neither is the asked name nor is reached by its CNAME chain, malformed or
// cut-off data. Pure and bounded: reads only inside `message`, follows each compression
// pointer only backwards; throws nothing but std::bad_alloc.
MxReply judge_mx_reply(std::span<const std::uint8_t> message, std::string_view asked_name);

}  // namespace morvanta
