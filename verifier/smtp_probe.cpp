#include <exception>
#include <optional>
#include <string>
#include <system_error>

#include "utils/ascii.h"
#include "utils/net_errors.h"
#include "verifier/email_verifier.h"
#include "verifier/random.h"
#include "verifier/smtp_client.h"

namespace {

// The greeting that opens a dialogue, and the one by which a server says it is closing
// down (RFC 5321 section 3.8): the rest of the sweep is not tried then.
constexpr int kGreetingReady = 220;
constexpr int kGreetingClosing = 421;

// The failure text of anything else that goes wrong inside the client. Like every failure
// text but a timeout's, it does not contain "time".
const char* const kClientFailure = "SMTP client failure";

// Returns the verdict for the code of the reply to RCPT.
Verdict classify_rcpt(int code) {
  if (code == 250) return {true, "Valid"};
  if (code == 550) return {false, "User Not Found"};
  // 4yz is a transient failure (RFC 5321 section 4.2.1): greylisting or a full mailbox.
  if (code >= 400 && code <= 499)
    return {true, "Valid (Soft Bounce/Greylisted: " + std::to_string(code) + ")"};
  return {false, "SMTP Response: " + std::to_string(code)};
}

enum class PortOutcome { next_port, end_sweep };

// The text of a port attempt's failure. Texts of the system's own (what() of a
// std::system_error) are translated under other locales, so only the client's fixed
// texts are passed on.
std::string failure_text(const std::exception& error) {
  if (dynamic_cast<const SmtpError*>(&error) != nullptr) return error.what();
  if (const auto* system = dynamic_cast<const std::system_error*>(&error))
    return net_error_text(system->code());
  return kClientFailure;
}

}  // namespace

Verdict EmailVerifier::probe_mailbox(const std::string& email, const std::string& mx_host,
                                     const std::string& sender, std::stop_token stop) const {
  // A CR or LF in the address or sender would end the command line early and let the text
  // after it through as a command of its own. Such text is no address at all, so the check
  // ends as screening would end it, before any connection is made.
  if (!is_safe_smtp_text(email) || !is_safe_smtp_text(sender)) return {false, "Invalid Syntax"};

  const std::string helo = "helo " + helo_name_for(settings_);
  const std::string mail = "mail FROM:<" + sender + ">";
  const std::string rcpt = "rcpt TO:<" + email + ">";
  std::vector<std::uint16_t> ports = settings_.smtp_ports;
  std::optional<std::string> last_error;

  int attempt = 0;
  while (attempt <= settings_.max_retries) {
    // A sweep begins only with the network up; a wait means it starts afresh, uncounted.
    if (_wait_for_internet(stop)) continue;
    last_error.reset();
    random_shuffle(ports);

    for (const auto port : ports) {
      std::optional<Verdict> verdict;
      PortOutcome outcome = PortOutcome::next_port;
      try {
        SmtpClient client(settings_);
        const int greeting = client.connect(mx_host, port).code;
        if (greeting != kGreetingReady) {
          // The server will not talk: take leave politely (RFC 5321 section 4.1.1.10).
          client.quit();
          client.close();
          if (greeting == kGreetingClosing) outcome = PortOutcome::end_sweep;
        } else {
          // The codes of the replies to HELO and MAIL are not looked at: a server that
          // refuses them answers RCPT with its refusal (503, bad sequence).
          client.command(helo);
          client.command(mail);
          const int code = client.command(rcpt).code;
          // The verdict stands only once QUIT has been answered too.
          client.quit();
          client.close();
          verdict = classify_rcpt(code);
        }
      } catch (const std::exception& error) {
        // Any failure on this port, from connecting to the closing QUIT, is recorded and
        // the sweep goes on; a reply already read on this port counts for nothing.
        last_error = failure_text(error);
        continue;
      }
      if (verdict) return *verdict;
      if (outcome == PortOutcome::end_sweep) break;
    }

    // A network lost during the sweep may explain its failures: repeat it uncounted.
    if (_wait_for_internet(stop)) continue;
    ++attempt;
  }

  if (!last_error) return {false, "SMTP Connection Failed"};
  if (ascii::to_lower(*last_error).find("time") != std::string::npos)
    return {true, "Valid Domain (SMTP Timeout)"};
  return {true, "Valid Domain (SMTP Error: " + *last_error + ")"};
}
