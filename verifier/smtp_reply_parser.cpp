#include "verifier/smtp_reply_parser.h"

#include "utils/text/ascii.h"

namespace morvanta {

namespace {

// Returns the three-digit code that begins `line`, or -1 when it does not begin so.
int leading_code(std::string_view line) {
  if (line.size() < 3) return -1;
  int code = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    if (!ascii::is_digit(line[i])) return -1;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

// Reads one to three digits at `at` into `out`; returns false when there is none.
bool read_number(std::string_view text, std::size_t& at, int& out) {
  // Subject and detail have at most three digits each (RFC 3463 section 2).
  constexpr std::size_t kMaxDigits = 3;
  const std::size_t begin = at;
  out = 0;
  while (at < text.size() && at - begin < kMaxDigits && ascii::is_digit(text[at])) {
    out = out * 10 + (text[at] - '0');
    ++at;
  }
  return at > begin;
}

}  // namespace

std::string enhanced_status_text(const EnhancedStatus& status) {
  return std::to_string(status.status_class) + "." + std::to_string(status.subject) + "." +
         std::to_string(status.detail);
}

std::optional<EnhancedStatus> parse_enhanced_status(std::string_view line, int code) {
  // The code stands after the reply code and its separator (RFC 2034 section 4), and
  // shares the reply code's class: "550 5.7.1 ..." (RFC 3463 section 2 allows the classes
  // 2, 4 and 5 only). A code whose class contradicts the reply's says nothing certain.
  constexpr std::size_t kTextStart = 4;
  if (line.size() <= kTextStart || leading_code(line) != code || code < 0) return std::nullopt;
  if (line[3] != ' ' && line[3] != '-') return std::nullopt;
  const int reply_class = code / 100;
  if (reply_class != 2 && reply_class != 4 && reply_class != 5) return std::nullopt;
  EnhancedStatus status;
  std::size_t at = kTextStart;
  if (line[at] != static_cast<char>('0' + reply_class)) return std::nullopt;
  status.status_class = reply_class;
  ++at;
  if (at >= line.size() || line[at++] != '.') return std::nullopt;
  if (!read_number(line, at, status.subject)) return std::nullopt;
  if (at >= line.size() || line[at++] != '.') return std::nullopt;
  if (!read_number(line, at, status.detail)) return std::nullopt;
  // The code ends at the end of the line or at the space before the text; "5.7.1234" or
  // "5.7.1." is no code.
  if (at < line.size() && line[at] != ' ') return std::nullopt;
  return status;
}

std::size_t SmtpReplyParser::feed(std::string_view input) {
  std::size_t used = 0;
  while (state_ == State::incomplete && used < input.size()) {
    const std::string_view rest = input.substr(used);
    const std::size_t end = rest.find('\n');
    const std::string_view piece = rest.substr(0, end);
    // A line in progress may hold its longest length and the CR of its line end.
    if (line_.size() + piece.size() > kMaxReplyLineLength + 1) {
      state_ = State::line_too_long;
      break;
    }
    line_.append(piece);
    if (end == std::string_view::npos) {
      used = input.size();
      break;
    }
    used += end + 1;
    finish_line();
  }
  return used;
}

void SmtpReplyParser::finish_line() {
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  if (line_.size() > kMaxReplyLineLength) {
    state_ = State::line_too_long;
    return;
  }
  if (reply_.lines.size() == kMaxReplyLines) {
    state_ = State::too_many_lines;
    return;
  }
  const int code = leading_code(line_);
  const bool continues = code >= 0 && line_.size() > 3 && line_[3] == '-';
  reply_.lines.push_back(std::move(line_));
  line_.clear();
  if (!continues) {
    reply_.code = code;
    reply_.enhanced = parse_enhanced_status(reply_.lines.front(), code);
    state_ = State::complete;
  }
}

SmtpReply SmtpReplyParser::take() {
  if (state_ != State::complete) return {};
  SmtpReply reply = std::move(reply_);
  reply_ = SmtpReply{};
  state_ = State::incomplete;
  return reply;
}

}  // namespace morvanta
