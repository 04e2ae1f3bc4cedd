#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvanta {

// An enhanced mail system status code (RFC 3463 section 2): class.subject.detail, where
// the class is 2 (success), 4 (persistent transient failure) or 5 (permanent failure),
// and subject and detail have one to three digits each. Subject 1 is about addressing
// (x.1.1 a bad destination mailbox), 7 about security or policy.
struct EnhancedStatus {
  int status_class = 0;
  int subject = 0;
  int detail = 0;

  friend bool operator==(const EnhancedStatus&, const EnhancedStatus&) = default;
};

// Returns the code as written on the wire, e.g. "5.7.1".
std::string enhanced_status_text(const EnhancedStatus& status);

// One server reply (RFC 5321 section 4.2): every line without its line end, the code of
// the final line, or -1 when that line did not begin with three digits, and the enhanced
// status code of the first line, when it gives one.
struct SmtpReply {
  int code = -1;
  std::vector<std::string> lines;
  std::optional<EnhancedStatus> enhanced;
};

// Returns the enhanced status code that `line`, the first line of a reply whose code is
// `code`, gives right after its reply code and the separator (a space, or the hyphen of a
// continued reply; RFC 2034 section 4): a class digit equal to the first digit of `code`,
// then ".", one to three digits, ".", one to three digits, and the end of the line or a
// space. Anything else gives nothing. Pure: reads only `line`.
std::optional<EnhancedStatus> parse_enhanced_status(std::string_view line, int code);

// Assembles server replies from the octets received, one reply at a time, apart from any
// I/O: octets go in, complete replies come out. Lines "NNN-text" continue a reply; any
// other line ends it with its code (RFC 5321 section 4.2), -1 when its first three
// characters are not digits. Lines end with CR LF (section 2.3.8), a bare LF is tolerated.
// A reply is bounded in lines and in octets per line, so what the parser holds is bounded
// whatever the server sends.
class SmtpReplyParser {
 public:
  // Replies longer than this are a fault instead of being buffered without end.
  static constexpr std::size_t kMaxReplyLines = 100;
  // Octets of one reply line before its CR LF.
  static constexpr std::size_t kMaxReplyLineLength = 1000;

  enum class State {
    incomplete,      // more octets are needed
    complete,        // a whole reply is ready for take()
    too_many_lines,  // the reply went past kMaxReplyLines
    line_too_long,   // a line went past kMaxReplyLineLength
  };

  // Takes octets from the front of `input` up to the end of the current reply, or up to
  // the point where a bound is broken, and returns how many it took; the rest belongs to
  // whatever follows the reply. Takes nothing unless state() is incomplete.
  std::size_t feed(std::string_view input);

  [[nodiscard]] State state() const { return state_; }

  // Returns the complete reply and starts on the next one. Call only when state() is
  // complete; otherwise returns an empty reply with code -1 and changes nothing.
  SmtpReply take();

 private:
  void finish_line();

  State state_ = State::incomplete;
  std::string line_;  // the current line so far, without its LF
  SmtpReply reply_;   // the lines of the current reply so far
};

}  // namespace morvanta
