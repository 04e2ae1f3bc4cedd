#include "verifier/policy_refusal.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "utils/text/ascii.h"

namespace morvanta {

namespace {

// Enhanced status subjects and details of RFC 3463 section 3: addressing (x.1.x) with its
// sender details x.1.7 and x.1.8, mailbox status (x.2.x), and security or policy (x.7.x).
// RFC 7505 section 4.2 adds x.7.27 for a sender whose domain has a null MX.
constexpr int kSubjectAddressing = 1;
constexpr int kSubjectMailbox = 2;
constexpr int kSubjectPolicy = 7;
constexpr int kDetailBadSenderMailbox = 7;
constexpr int kDetailBadSenderSystem = 8;
constexpr int kDetailSenderNullMx = 27;

// The code that alone can mean "User Not Found": its refusals are the ones read again.
constexpr int kMailboxUnavailable = 550;
// The reply to MAIL after an earlier command failed (RFC 5321 section 4.2.4): it refuses
// no one in particular.
constexpr int kBadSequence = 503;

// A phrase of a reply's text. A stem matches at the start of a word ("blocklist" in
// "blocklisted"); a whole word must end there too ("rbl", not "rblx").
struct Phrase {
  std::string_view text;
  bool whole_word;
};

// The words by which exchangers say that the connecting computer itself is refused: its
// address on a block list, a ban, its reputation, its host name or reverse DNS. They come
// from the replies of Postfix (reject_rbl_client, reject_unknown_client_hostname and the
// HELO restrictions), Exim, Microsoft's, Google's and Yahoo's servers and the common
// block-list services (tests/verifier/policy_refusal_test.cpp holds them with the replies).
constexpr std::array kClientPhrases = {
    Phrase{"blocked using", false},
    Phrase{"client host", false},
    Phrase{"block list", false},
    Phrase{"blocklist", false},
    Phrase{"blacklist", false},
    Phrase{"black list", false},
    Phrase{"denylist", false},
    Phrase{"listed at", true},
    Phrase{"listed in", true},
    Phrase{"listed on", true},
    Phrase{"listed by", true},
    Phrase{"spamhaus", false},
    Phrase{"spamcop", false},
    Phrase{"sorbs", false},
    Phrase{"barracuda", false},
    Phrase{"uceprotect", false},
    Phrase{"dnsbl", false},
    Phrase{"rbl", true},
    Phrase{"banned", true},
    Phrase{"reputation", false},
    Phrase{"your ip", true},
    Phrase{"sending ip", true},
    Phrase{"client ip", true},
    Phrase{"connecting ip", true},
    Phrase{"ip address", true},
    Phrase{"your host", true},
    Phrase{"your server", true},
    Phrase{"your network", true},
    Phrase{"your mail server", true},
    Phrase{"dynamic ip", true},
    Phrase{"dynamic address", true},
    Phrase{"dial-up", true},
    Phrase{"dialup", true},
    Phrase{"residential", true},
    Phrase{"reverse dns", true},
    Phrase{"reverse hostname", true},
    Phrase{"rdns", true},
    Phrase{"ptr record", true},
    Phrase{"helo command rejected", true},
};

// The words by which exchangers say that the sender address is refused (Postfix's
// reject_unknown_sender_domain and sender restrictions, Exim's sender verification).
constexpr std::array kSenderPhrases = {
    Phrase{"sender address rejected", true},
    Phrase{"sender rejected", true},
    Phrase{"sender verify failed", true},
    Phrase{"sender verification failed", true},
    Phrase{"sender denied", true},
    Phrase{"sender domain", true},
    Phrase{"domain of sender address", true},
    Phrase{"envelope sender", true},
    Phrase{"null mx", true},
};

bool is_word_octet(char c) { return ascii::is_alpha(c) || ascii::is_digit(c); }

// True when `lowered` holds `phrase` beginning at a word start (and, for a whole word,
// ending at a word end).
bool holds(std::string_view lowered, const Phrase& phrase) {
  for (std::size_t at = lowered.find(phrase.text); at != std::string_view::npos;
       at = lowered.find(phrase.text, at + 1)) {
    const bool starts = at == 0 || !is_word_octet(lowered[at - 1]);
    const std::size_t end = at + phrase.text.size();
    const bool ends = end == lowered.size() || !is_word_octet(lowered[end]);
    if (starts && (ends || !phrase.whole_word)) return true;
  }
  return false;
}

template <std::size_t N>
bool text_holds_any(const SmtpReply& reply, const std::array<Phrase, N>& phrases) {
  for (const std::string& line : reply.lines) {
    // The text is what follows the code and its separator; all of a reply's lines count,
    // since a long explanation runs over several.
    constexpr std::size_t kTextStart = 4;
    const std::string lowered =
        ascii::to_lower(std::string_view(line).substr(std::min(line.size(), kTextStart)));
    for (const Phrase& phrase : phrases)
      if (holds(lowered, phrase)) return true;
  }
  return false;
}

bool names_sender(const EnhancedStatus& status) {
  return (status.subject == kSubjectAddressing &&
          (status.detail == kDetailBadSenderMailbox || status.detail == kDetailBadSenderSystem)) ||
         (status.subject == kSubjectPolicy && status.detail == kDetailSenderNullMx);
}

// True when the enhanced code speaks of the recipient's address or mailbox, so that the
// reply's words are not read for something else.
bool about_recipient(const EnhancedStatus& status) {
  return (status.subject == kSubjectAddressing && !names_sender(status)) ||
         status.subject == kSubjectMailbox;
}

constexpr bool is_permanent(int code) { return code >= 500 && code <= 599; }

}  // namespace

PolicyRefusal rcpt_policy_refusal(const SmtpReply& reply) {
  if (reply.code != kMailboxUnavailable) return PolicyRefusal::none;
  if (reply.enhanced) {
    if (names_sender(*reply.enhanced)) return PolicyRefusal::sender;
    if (about_recipient(*reply.enhanced)) return PolicyRefusal::none;
  }
  if (text_holds_any(reply, kSenderPhrases)) return PolicyRefusal::sender;
  if (text_holds_any(reply, kClientPhrases)) return PolicyRefusal::client;
  if (reply.enhanced && reply.enhanced->subject == kSubjectPolicy) return PolicyRefusal::client;
  return PolicyRefusal::none;
}

PolicyRefusal mail_policy_refusal(const SmtpReply& reply) {
  if (!is_permanent(reply.code) || reply.code == kBadSequence) return PolicyRefusal::none;
  if (!text_holds_any(reply, kSenderPhrases) && text_holds_any(reply, kClientPhrases))
    return PolicyRefusal::client;
  return PolicyRefusal::sender;
}

PolicyRefusal greeting_policy_refusal(const SmtpReply& reply) {
  if (!is_permanent(reply.code)) return PolicyRefusal::none;
  if ((reply.enhanced && reply.enhanced->subject == kSubjectPolicy) ||
      text_holds_any(reply, kClientPhrases))
    return PolicyRefusal::client;
  return PolicyRefusal::none;
}

std::string policy_refusal_text(const SmtpReply& reply) {
  // Appended piece by piece: GCC 12 sees a false overlap in a chain of + here (-Wrestrict).
  std::string text = "Refused by the exchanger's policy (";
  text += std::to_string(reply.code);
  if (reply.enhanced) {
    text += ' ';
    text += enhanced_status_text(*reply.enhanced);
  }
  text += ')';
  return text;
}

}  // namespace morvanta
