// Checks the SMTP reply parser on arbitrary server octets: fed in pieces it gives what it
// gives fed whole, every reply keeps the bounds and the code rules of RFC 5321 section 4.2,
// its enhanced status code those of RFC 3463 section 2, and it takes no octet past the end
// of a reply. The policy reading of each reply keeps its own rules.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "utils/text/ascii.h"
#include "verifier/policy_refusal.h"
#include "verifier/smtp_reply_parser.h"

using namespace morvanta;

namespace {

[[noreturn]] void report(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// One outcome of the parser: a reply, or the state it stopped in.
struct Outcome {
  SmtpReplyParser::State state;
  SmtpReply reply;
  std::size_t end = 0;  // offset in the input just past the reply's last octet
};

bool same(const Outcome& a, const Outcome& b) {
  return a.state == b.state && a.reply.code == b.reply.code && a.reply.lines == b.reply.lines &&
         a.reply.enhanced == b.reply.enhanced &&
         (a.state != SmtpReplyParser::State::complete || a.end == b.end);
}

// The enhanced status code stands at the start of the first line's text, with the reply's
// class, and within the digits that RFC 3463 allows.
void check_enhanced(const SmtpReply& reply) {
  if (parse_enhanced_status(reply.lines.front(), reply.code) != reply.enhanced)
    report("enhanced code is not the first line's");
  if (!reply.enhanced) return;
  const EnhancedStatus& status = *reply.enhanced;
  if (status.status_class != reply.code / 100) report("enhanced class is not the reply's");
  if (status.status_class != 2 && status.status_class != 4 && status.status_class != 5)
    report("enhanced class out of 2, 4, 5");
  if (status.subject < 0 || status.subject > 999 || status.detail < 0 || status.detail > 999)
    report("enhanced subject or detail out of three digits");
  const std::string text = enhanced_status_text(status);
  const std::string_view first = reply.lines.front();
  if (first.size() < 4 + text.size()) report("enhanced code longer than its line");
  // Leading zeros may stand on the wire ("5.007.1"); the digits' values must agree.
  if (first[4] != text[0]) report("enhanced code not at the start of the text");
}

// A refusal by policy comes only of the replies that can carry one, and its text never
// says "time", which the probe keeps for deadlines.
void check_policy(const SmtpReply& reply) {
  if (rcpt_policy_refusal(reply) != PolicyRefusal::none && reply.code != 550)
    report("a refusal by policy of a reply to RCPT other than 550");
  if (mail_policy_refusal(reply) != PolicyRefusal::none && (reply.code < 500 || reply.code > 599))
    report("a refused MAIL that is no permanent failure");
  if (greeting_policy_refusal(reply) == PolicyRefusal::sender)
    report("a greeting that refuses the sender");
  const std::string text = policy_refusal_text(reply);
  if (ascii::to_lower(text).find("time") != std::string::npos) report("refusal text says time");
}

void check_reply(const SmtpReply& reply, std::string_view taken) {
  if (reply.lines.empty() || reply.lines.size() > SmtpReplyParser::kMaxReplyLines)
    report("reply out of the line bound");
  if (taken.empty() || taken.back() != '\n') report("a reply that does not end with its line end");
  for (std::size_t i = 0; i < reply.lines.size(); ++i) {
    const std::string& line = reply.lines[i];
    if (line.size() > SmtpReplyParser::kMaxReplyLineLength) report("line out of the length bound");
    if (line.find('\n') != std::string::npos) report("line end inside a line");
    const bool numbered = line.size() >= 3 && ascii::is_digit(line[0]) &&
                          ascii::is_digit(line[1]) && ascii::is_digit(line[2]);
    const bool continues = numbered && line.size() > 3 && line[3] == '-';
    if (continues != (i + 1 < reply.lines.size())) report("continuation rule broken");
    const int code = numbered ? (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0') : -1;
    if (i + 1 == reply.lines.size() && code != reply.code) report("code is not the final line's");
  }
  check_enhanced(reply);
  check_policy(reply);
}

// Parses `input` handed over in pieces whose sizes come from `sizes` (0 meaning all).
std::vector<Outcome> parse(std::string_view input, const std::uint8_t* sizes, std::size_t count) {
  std::vector<Outcome> out;
  SmtpReplyParser parser;
  std::size_t pos = 0;
  std::size_t reply_start = 0;
  std::size_t next_size = 0;
  while (pos < input.size()) {
    std::size_t n = input.size() - pos;
    if (count > 0) n = std::min<std::size_t>(n, 1 + sizes[next_size++ % count] % 16);
    std::string_view piece = input.substr(pos, n);
    while (!piece.empty()) {
      const std::size_t used = parser.feed(piece);
      if (used > piece.size()) report("took more octets than given");
      pos += used;
      piece.remove_prefix(used);
      const auto state = parser.state();
      if (state == SmtpReplyParser::State::complete) {
        Outcome done{state, parser.take(), pos};
        check_reply(done.reply, input.substr(reply_start, pos - reply_start));
        if (parser.state() != SmtpReplyParser::State::incomplete) report("take() did not restart");
        reply_start = pos;
        out.push_back(std::move(done));
      } else if (state != SmtpReplyParser::State::incomplete) {
        if (parser.feed("250 ok\r\n") != 0) report("took octets after a fault");
        out.push_back({state, {}, pos});
        return out;
      } else if (!piece.empty()) {
        report("stopped early while incomplete");
      }
    }
  }
  out.push_back({parser.state(), {}, pos});
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first octets choose the piece sizes; the rest is what the server sent.
  const std::size_t count = size == 0 ? 0 : std::min<std::size_t>(data[0] % 8, size - 1);
  const std::uint8_t* sizes = data + (size == 0 ? 0 : 1);
  const std::size_t skip = size == 0 ? 0 : 1 + count;
  const std::string_view input(reinterpret_cast<const char*>(data + skip), size - skip);

  const auto whole = parse(input, nullptr, 0);
  const auto pieced = parse(input, sizes, count);
  if (whole.size() != pieced.size()) report("pieces give another number of outcomes");
  for (std::size_t i = 0; i < whole.size(); ++i)
    if (!same(whole[i], pieced[i])) report("pieces give another outcome");
  return 0;
}
