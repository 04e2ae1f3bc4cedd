#pragma once

#include <string>

#include "verifier/smtp_reply_parser.h"

namespace morvanta {

// Whom an exchanger refused by its policy, as a reply tells it: this computer (its
// address or host name: a block list, a ban, its reputation) or the sender address that
// the dialogue gave. Neither says anything about the recipient's mailbox.
enum class PolicyRefusal { none, client, sender };

// Returns whom a reply to RCPT refuses by policy: only a 550 can, when its enhanced status
// code (RFC 3463 section 2) has subject 7, security or policy status (x.7.x), or names
// the sender (x.1.7 a bad sender mailbox, x.1.8 a bad sender system), or when, without
// an enhanced code about the recipient's mailbox (subjects 1 and 2), its text says that
// the client or the sender is refused. Every other reply gives none: its code decides the
// verdict. Pure.
PolicyRefusal rcpt_policy_refusal(const SmtpReply& reply);

// Returns whom a reply to MAIL refuses: none unless it is a permanent failure (5yz) other
// than 503 (bad sequence: an earlier command failed); then client when its text says
// that the client is refused, else sender. Pure.
PolicyRefusal mail_policy_refusal(const SmtpReply& reply);

// Returns whom a greeting other than 220 refuses: client when it is a permanent failure
// (5yz) whose enhanced code has subject 7 or whose text says that the client is refused,
// else none. Pure.
PolicyRefusal greeting_policy_refusal(const SmtpReply& reply);

// Returns the failure text of a port attempt whose RCPT was refused by policy:
// "Refused by the exchanger's policy ({code} {enhanced})", or "({code})" when the reply
// gave no enhanced code.
std::string policy_refusal_text(const SmtpReply& reply);

}  // namespace morvanta
