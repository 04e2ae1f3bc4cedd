#include "verifier/smtp_reply_parser.h"

#include "utils/ascii.h"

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

}  // namespace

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
