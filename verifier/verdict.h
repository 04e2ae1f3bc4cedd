#pragma once

#include <cstdint>
#include <string>

namespace morvanta {

// What a verdict says of its address, one kind for each form of verdict text. The kind is
// set where the verdict is made, beside its text, and everything that acts on a verdict
// reads the kind; the text is for the user only.
enum class VerdictKind : std::uint8_t {
  valid,                // "Valid": the exchanger accepted the recipient (250)
  soft_bounce,          // "Valid (Soft Bounce/Greylisted: {code})": a transient 4yz
  user_not_found,       // "User Not Found": 550
  smtp_response,        // "SMTP Response: {code}": any other reply to RCPT
  smtp_timeout,         // "Valid Domain (SMTP Timeout)": the last failure was a deadline
  smtp_policy_refusal,  // "Valid Domain (SMTP Error: Refused by the exchanger's policy ...)"
  smtp_error,           // "Valid Domain (SMTP Error: {text})": any other last failure
  connection_failed,    // "SMTP Connection Failed": no port attempt failed with a reason
  invalid_syntax,       // "Invalid Syntax"
  role_based,           // "Invalid (Role-based Address)"
  generic_user,         // "Invalid (Generic User Pattern)"
  name_at_name,         // "Invalid (Pattern name@name)"
  government_domain,    // "Invalid (Government Domain)"
  domain_missing,       // "Domain/MX Missing": no exchanger, or the null MX
  dns_failed,           // "DNS Resolution Failed"
  check_error,          // "Error: {what}": the check itself failed
};

// Returns true for the kinds that accept the address ("VALID"): the exchanger accepted the
// recipient or deferred it, or the SMTP stage ended without a reply to RCPT after it had
// reached the domain's exchanger.
constexpr bool is_valid(VerdictKind kind) {
  switch (kind) {
    case VerdictKind::valid:
    case VerdictKind::soft_bounce:
    case VerdictKind::smtp_timeout:
    case VerdictKind::smtp_policy_refusal:
    case VerdictKind::smtp_error:
      return true;
    default:
      return false;
  }
}

// The result of one check: its kind, and the message that says why, shown in the Details
// column.
struct Verdict {
  VerdictKind kind = VerdictKind::check_error;
  std::string message;

  // Returns true when the verdict accepts the address ("VALID"): is_valid(kind).
  [[nodiscard]] bool valid() const { return is_valid(kind); }

  friend bool operator==(const Verdict&, const Verdict&) = default;
};

}  // namespace morvanta
