#include "verifier/dns_reply.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "utils/text/ascii.h"

namespace morvanta {

namespace {

// The header, RFC 1035 section 4.1.1: twelve octets; the flags are its second 16-bit word.
constexpr std::size_t kHeaderSize = 12;
constexpr std::uint16_t kFlagQr = 0x8000;
constexpr std::uint16_t kFlagTc = 0x0200;
constexpr unsigned kOpcodeShift = 11;
constexpr unsigned kOpcodeMask = 0x0f;
constexpr unsigned kRcodeMask = 0x0f;
constexpr unsigned kOpcodeQuery = 0;
constexpr unsigned kRcodeNoError = 0;
constexpr unsigned kRcodeNxDomain = 3;

// Types and class, RFC 1035 sections 3.2.2 and 3.2.4; DNAME is RFC 6672, RRSIG RFC 4034.
constexpr std::uint16_t kTypeCname = 5;
constexpr std::uint16_t kTypeMx = 15;
constexpr std::uint16_t kTypeDname = 39;
constexpr std::uint16_t kTypeRrsig = 46;
constexpr std::uint16_t kClassIn = 1;

// Names, RFC 1035 sections 2.3.4 and 3.1: at most 255 octets in wire form (length octets
// and the root's zero included), labels of at most 63 octets.
constexpr std::size_t kMaxNameOctets = 255;
constexpr std::size_t kMaxLabelOctets = 63;
// A length octet whose two top bits are set begins a compression pointer (section 4.1.4);
// the patterns 01 and 10 are reserved (RFC 6891 section 5 retired their only use).
constexpr std::uint8_t kLabelTypeBits = 0xc0;
constexpr std::uint8_t kPointerBits = 0xc0;
constexpr std::size_t kPointerSize = 2;

constexpr std::size_t kRecordFixedSize = 10;  // TYPE, CLASS, TTL, RDLENGTH (section 4.1.3)
constexpr std::size_t kTtlSize = 4;
constexpr std::size_t kPreferenceSize = 2;  // MX RDATA, section 3.3.9
// Below this size no resource record fits: a root owner and the fixed fields.
constexpr std::size_t kMinRecordSize = 1 + kRecordFixedSize;

// The master-file escapes (RFC 1035 section 5.1) that a name's text form needs: these
// octets get a backslash, octets outside the printable range become \DDD.
constexpr std::string_view kSpecialOctets = ".\"\\;()@$";

MxReply failed(std::string reason) {
  MxReply reply;
  reply.kind = MxReplyKind::ServerFailed;
  reply.reason = std::move(reason);
  return reply;
}

std::string rcode_text(unsigned rcode) {
  // RFC 1035 section 4.1.1 and the registry of RFC 6895 section 2.3.
  static constexpr const char* kNames[] = {"NOERROR", "FORMERR", "SERVFAIL", "NXDOMAIN",
                                           "NOTIMP",  "REFUSED", "YXDOMAIN", "YXRRSET",
                                           "NXRRSET", "NOTAUTH", "NOTZONE"};
  std::string number = "RCODE " + std::to_string(rcode);
  if (rcode < std::size(kNames)) return std::string(kNames[rcode]) + " (" + number + ")";
  return number;
}

// Reads the message, never past its end. Names come out in uncompressed wire form: each
// label behind its length octet, ending with the root's zero octet.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> message) : message_(message) {}

  [[nodiscard]] std::size_t size() const { return message_.size(); }
  [[nodiscard]] const char* error() const { return error_; }

  bool u16(std::size_t& pos, std::uint16_t& out) {
    if (size() - pos < 2) return fail("cut off inside a field");
    out = static_cast<std::uint16_t>((message_[pos] << 8) | message_[pos + 1]);
    pos += 2;
    return true;
  }

  bool skip(std::size_t& pos, std::size_t count) {
    if (size() - pos < count) return fail("cut off inside a record");
    pos += count;
    return true;
  }

  // Reads the name at `pos` into `out` and moves `pos` past the name as written there (up
  // to and including its first pointer). A pointer must lead to an earlier offset than the
  // start of the labels that led to it (RFC 1035 section 4.1.4: "a prior occurance"), so
  // the jumps strictly descend and every loop ends.
  bool name(std::size_t& pos, std::string& out) {
    out.clear();
    std::size_t at = pos;
    std::size_t segment_start = pos;
    bool jumped = false;
    while (true) {
      if (at >= size()) return fail("a name runs past the end");
      const std::uint8_t length = message_[at];
      if ((length & kLabelTypeBits) == kPointerBits) {
        if (size() - at < kPointerSize) return fail("a compression pointer is cut off");
        const std::size_t target =
            static_cast<std::size_t>(length & ~kPointerBits) << 8 | message_[at + 1];
        if (target >= segment_start) {
          return fail("a compression pointer does not point backwards");
        }
        if (!jumped) pos = at + kPointerSize;
        jumped = true;
        at = segment_start = target;
        continue;
      }
      if ((length & kLabelTypeBits) != 0) return fail("a label of a reserved type");
      if (out.size() + 1 + length > kMaxNameOctets) {
        return fail("a name longer than 255 octets");
      }
      if (length == 0) {
        out.push_back('\0');
        if (!jumped) pos = at + 1;
        return true;
      }
      if (size() - at - 1 < length) return fail("a label runs past the end");
      out.append(reinterpret_cast<const char*>(message_.data() + at), 1 + std::size_t{length});
      at += 1 + std::size_t{length};
    }
  }

 private:
  bool fail(const char* why) {
    error_ = why;
    return false;
  }

  std::span<const std::uint8_t> message_;
  const char* error_ = "malformed";
};

// Returns the wire form of a dotted name, folded to lower case; nothing when it is no
// valid name (an empty label, a label over 63 octets, over 255 octets in all).
std::optional<std::string> wire_name(std::string_view text) {
  if (text.ends_with('.')) text.remove_suffix(1);
  std::string wire;
  while (!text.empty()) {
    const auto dot = text.find('.');
    const auto label = text.substr(0, dot);
    if (label.empty() || label.size() > kMaxLabelOctets) return std::nullopt;
    wire.push_back(static_cast<char>(label.size()));
    wire += ascii::to_lower(label);
    text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    if (dot != std::string_view::npos && text.empty()) return std::nullopt;  // "a.."
  }
  wire.push_back('\0');
  if (wire.size() > kMaxNameOctets) return std::nullopt;
  return wire;
}

// Returns the absolute text form of a wire-form name, with its trailing dot; the root is
// ".". Octets that would change the meaning of the text are escaped (see kSpecialOctets).
std::string text_name(const std::string& wire) {
  if (wire.size() <= 1) return ".";
  std::string text;
  for (std::size_t at = 0; at < wire.size() && wire[at] != '\0';) {
    const auto length = static_cast<std::uint8_t>(wire[at]);
    for (std::size_t i = at + 1; i <= at + length && i < wire.size(); ++i) {
      const char c = wire[i];
      if (kSpecialOctets.find(c) != std::string_view::npos) {
        text += '\\';
        text += c;
      } else if (!ascii::is_print(c)) {
        const auto octet = static_cast<unsigned>(static_cast<std::uint8_t>(c));
        text += '\\';
        text += static_cast<char>('0' + octet / 100);
        text += static_cast<char>('0' + octet / 10 % 10);
        text += static_cast<char>('0' + octet % 10);
      } else {
        text += c;
      }
    }
    text += '.';
    at += 1 + std::size_t{length};
  }
  return text;
}

// True when `ancestor` is `name` or one of its parents, both in wire form.
bool is_at_or_above(const std::string& ancestor, const std::string& name) {
  for (std::size_t at = 0; at < name.size();
       at += 1 + std::size_t{static_cast<std::uint8_t>(name[at])}) {
    if (name.compare(at, std::string::npos, ancestor) == 0) return true;
    if (name[at] == '\0') break;
  }
  return false;
}

// One record of the answer section, as far as judging needs it.
struct AnswerRecord {
  std::string owner;  // wire form, lower case
  std::uint16_t type = 0;
  std::uint16_t preference = 0;  // MX only
  std::string target;            // MX exchange (as written), CNAME or DNAME target (lower case)
};

// Why a reply is no usable answer, or nothing while it may be one.
using Failure = std::optional<std::string>;

// What the header and the question said.
struct Preamble {
  unsigned rcode = 0;
  std::uint16_t ancount = 0;
  std::string asked;  // the name asked, wire form, lower case
};

// Reads the header and the question, leaving `pos` past the question.
Failure read_preamble(Reader& reader, std::size_t& pos, std::string_view asked_name,
                      Preamble& preamble) {
  if (reader.size() < kHeaderSize) return "shorter than a DNS header";
  pos = 2;  // past the id, which the resolver library has matched
  std::uint16_t flags = 0;
  std::uint16_t qdcount = 0;
  reader.u16(pos, flags);
  reader.u16(pos, qdcount);
  reader.u16(pos, preamble.ancount);
  pos = kHeaderSize;  // NSCOUNT and ARCOUNT: the authority and additional sections are not read

  if ((flags & kFlagQr) == 0) return "QR bit clear: a query, not a response";
  if (const unsigned opcode = (flags >> kOpcodeShift) & kOpcodeMask; opcode != kOpcodeQuery) {
    return "opcode " + std::to_string(opcode) + " instead of QUERY";
  }
  // A truncated reply is incomplete; over UDP the library has asked again over TCP, so
  // this is TC set over TCP, where it has no meaning (RFC 7766 section 6.2.1.1).
  if ((flags & kFlagTc) != 0) return "truncated (TC set)";
  preamble.rcode = flags & kRcodeMask;
  if (preamble.rcode != kRcodeNoError && preamble.rcode != kRcodeNxDomain)
    return rcode_text(preamble.rcode);

  // The question must be the one asked (RFC 1035 section 7.3); names compare without
  // ASCII case (section 2.3.3, RFC 4343).
  if (qdcount != 1) return std::to_string(qdcount) + " questions instead of one";
  std::string qname;
  std::uint16_t qtype = 0;
  std::uint16_t qclass = 0;
  if (!reader.name(pos, qname) || !reader.u16(pos, qtype) || !reader.u16(pos, qclass)) {
    return std::string("question: ") + reader.error();
  }
  const std::optional<std::string> asked = wire_name(asked_name);
  if (!asked || ascii::to_lower(qname) != *asked || qtype != kTypeMx || qclass != kClassIn) {
    return "the question is not the one asked";
  }
  preamble.asked = *asked;
  return std::nullopt;
}

// Reads the answer record at `pos` and moves `pos` past it.
Failure read_record(Reader& reader, std::size_t& pos, AnswerRecord& record) {
  std::uint16_t rclass = 0;
  std::uint16_t rdlength = 0;
  if (!reader.name(pos, record.owner) || !reader.u16(pos, record.type) ||
      !reader.u16(pos, rclass) || !reader.skip(pos, kTtlSize) || !reader.u16(pos, rdlength)) {
    return std::string("answer record: ") + reader.error();
  }
  record.owner = ascii::to_lower(record.owner);
  if (reader.size() - pos < rdlength) return "record data runs past the end";
  const std::size_t rdata_end = pos + rdlength;
  if (rclass != kClassIn) return "an answer record of class " + std::to_string(rclass);

  if (record.type == kTypeMx || record.type == kTypeCname || record.type == kTypeDname) {
    // RDATA holding a name (RFC 1035 sections 3.3.1, 3.3.9; RFC 6672 section 2.1), which
    // must end exactly where the record data ends.
    if (record.type == kTypeMx &&
        (rdlength < kPreferenceSize || !reader.u16(pos, record.preference))) {
      return "MX record data too short";
    }
    if (!reader.name(pos, record.target)) {
      return std::string("record data: ") + reader.error();
    }
    if (pos != rdata_end) return "record data of the wrong length";
    if (record.type != kTypeMx) record.target = ascii::to_lower(record.target);
  }
  pos = rdata_end;
  return std::nullopt;
}

// Reads the `count` records of the answer section from `pos` into `answers`. Octets after
// it (authority, additional, padding) are not judged.
Failure read_answers(Reader& reader, std::size_t pos, std::uint16_t count,
                     std::vector<AnswerRecord>& answers) {
  answers.reserve(std::min<std::size_t>(count, (reader.size() - pos) / kMinRecordSize));
  for (std::uint16_t i = 0; i < count; ++i) {
    AnswerRecord record;
    if (Failure why = read_record(reader, pos, record)) return why;
    answers.push_back(std::move(record));
  }
  return std::nullopt;
}

// The CNAME chain from the asked name: the names in their order, and the same as a set.
struct Chain {
  std::vector<std::string> names;
  std::unordered_set<std::string> members;
};

// Follows the CNAME chain from the asked name (RFC 1034 section 3.6.2); a name has at
// most one CNAME (RFC 2181 section 10.1).
Failure follow_chain(const std::vector<AnswerRecord>& answers, const std::string& asked,
                     Chain& chain) {
  std::unordered_map<std::string, const AnswerRecord*> cname_of;
  for (const auto& record : answers) {
    if (record.type == kTypeCname && !cname_of.emplace(record.owner, &record).second) {
      return "two CNAME records for " + text_name(record.owner);
    }
  }
  chain.names = {asked};
  chain.members = {asked};
  for (auto link = cname_of.find(chain.names.back()); link != cname_of.end();
       link = cname_of.find(chain.names.back())) {
    const std::string& target = link->second->target;
    if (!chain.members.insert(target).second) return "a CNAME loop";
    chain.names.push_back(target);
  }
  return std::nullopt;
}

// Judges the answers along the chain: the MX records of its last name, whether other data
// came, and that no record speaks of a name not asked.
MxReply judge_answers(const std::vector<AnswerRecord>& answers, const Chain& chain,
                      unsigned rcode) {
  const std::string& terminal = chain.names.back();
  MxReply reply;
  bool other_records = false;
  for (const auto& record : answers) {
    if (chain.members.count(record.owner) != 0) {
      if (record.type == kTypeMx) {
        // A name with a CNAME has no other data (RFC 2181 section 10.1), so MX records
        // belong only to the end of the chain.
        if (record.owner != terminal) return failed("MX records beside a CNAME");
        reply.records.push_back({record.preference, text_name(record.target)});
      } else if (record.type != kTypeCname && record.type != kTypeDname &&
                 record.type != kTypeRrsig) {
        other_records = true;
      }
      continue;
    }
    // A DNAME is owned by a parent of the name it rewrites (RFC 6672 section 2.2), and
    // comes with the CNAME synthesised from it, which carries the chain.
    if (record.type == kTypeDname) {
      bool above_chain = false;
      for (const auto& name : chain.names)
        above_chain = above_chain || is_at_or_above(record.owner, name);
      if (above_chain) continue;
    }
    return failed("a record of " + text_name(record.owner) + ", which was not asked");
  }

  if (rcode == kRcodeNxDomain) {
    // RFC 6604 section 2.1: NXDOMAIN speaks of the last name of the chain, so records
    // for it contradict the RCODE.
    if (!reply.records.empty()) return failed("NXDOMAIN with MX records");
    reply.kind = MxReplyKind::NxDomain;
    return reply;
  }
  if (!reply.records.empty()) {
    reply.kind = MxReplyKind::Records;
  } else {
    reply.kind = other_records ? MxReplyKind::NoMxRecords : MxReplyKind::NoData;
  }
  return reply;
}

}  // namespace

MxReply judge_mx_reply(std::span<const std::uint8_t> message, std::string_view asked_name) {
  Reader reader(message);
  std::size_t pos = 0;
  Preamble preamble;
  if (Failure why = read_preamble(reader, pos, asked_name, preamble))
    return failed(std::move(*why));
  std::vector<AnswerRecord> answers;
  if (Failure why = read_answers(reader, pos, preamble.ancount, answers))
    return failed(std::move(*why));
  Chain chain;
  if (Failure why = follow_chain(answers, preamble.asked, chain)) return failed(std::move(*why));
  return judge_answers(answers, chain, preamble.rcode);
}

}  // namespace morvanta
