#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// One server reply (RFC 5321 section 4.2): every line without its line end, and the code
// of the final line, or -1 when that line did not begin with three digits.
struct SmtpReply {
  int code = -1;
  std::vector<std::string> lines;
};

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

  State state() const { return state_; }

  // Returns the complete reply and starts on the next one. Call only when state() is
  // complete; otherwise returns an empty reply with code -1 and changes nothing.
  SmtpReply take();

 private:
  void finish_line();

  State state_ = State::incomplete;
  std::string line_;  // the current line so far, without its LF
  SmtpReply reply_;   // the lines of the current reply so far
};
