#include "verifier/smtp_probe.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <system_error>

#include "utils/ascii.h"
#include "utils/net_errors.h"
#include "verifier/deferral_wait.h"
#include "verifier/exchanger_sessions.h"
#include "verifier/helo_name.h"
#include "verifier/local_failure_wait.h"
#include "verifier/policy_refusal.h"
#include "verifier/proxy_rotation.h"
#include "verifier/random.h"
#include "verifier/smtp_client.h"
#include "verifier/smtp_stage_budget.h"
#include "verifier/verification_cancelled.h"

namespace {

using Clock = std::chrono::steady_clock;

// The greeting that opens a dialogue, and the one by which a server says it is closing
// down (RFC 5321 section 3.8): the rest of the sweep is not tried then.
constexpr int kGreetingReady = 220;
constexpr int kGreetingClosing = 421;

// The failure text of anything else that goes wrong inside the client. Like every failure
// text but a timeout's, it does not contain "time".
const char* const kClientFailure = "SMTP client failure";

// How one port attempt ended: with a verdict, with nothing to record (a greeting other
// than 220, answered QUIT; after 421 the sweep ends), with a failure to record, or with a
// lack on this computer, which says nothing about the address.
struct PortResult {
  std::optional<Verdict> verdict;
  std::optional<bool> catch_all;
  bool end_sweep = false;
  std::optional<std::string> failure;
  bool unanswered = false;  // the failure says that nothing answered on the port
  std::error_code local;
  PolicyRefusal refusal = PolicyRefusal::none;  // whom a reply refused by policy
  // The exchanger asked to come back later (ExchangerSessions::Place::report): the attempt
  // is repeated, uncounted, while the check's deferral budget lasts.
  bool deferred = false;
  // The proxy failed (ProxyError::reason): no verdict and nothing recorded; the attempt is
  // repeated through another proxy, or once one answers again.
  std::optional<std::string> proxy_failure;
  bool proxy_answered = false;  // the proxy greeted, and failed its part of CONNECT
  // How long its connections waited for their places at the exchanger: no time of the
  // stage's, given back to its budget.
  std::chrono::steady_clock::duration place_waits{};
};

// The command lines of one check's dialogues.
struct DialogueLines {
  std::string helo;
  std::string mail;
  std::string rcpt;
  std::optional<std::string> probe_rcpt;  // the catch-all question, when asked
};

// How far a dialogue came, for what a close by the exchanger tells of its limits.
enum class Stage { greeting, dialogue, farewell };

// Returns how a session that failed at `stage` with `error` ended, for its exchanger's
// limits: a close or reset by the server before the reply to RCPT pushes back.
SessionEnd failed_session_end(Stage stage, const std::exception& error) {
  std::error_code code;
  if (const auto* smtp = dynamic_cast<const SmtpError*>(&error)) code = smtp->code();
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) code = system->code();
  if (!is_closed_by_server(code)) return SessionEnd::other;
  if (stage == Stage::greeting) return SessionEnd::closed_before_greeting;
  if (stage == Stage::dialogue) return SessionEnd::closed_before_rcpt;
  return SessionEnd::other;
}

// The text of a port attempt's failure. Texts of the system's own (what() of a
// std::system_error) are translated under other locales, so only the client's fixed
// texts are passed on.
std::string failure_text(const std::exception& error) {
  if (dynamic_cast<const SmtpError*>(&error) != nullptr) return error.what();
  if (const auto* system = dynamic_cast<const std::system_error*>(&error))
    return net_error_text(system->code());
  return kClientFailure;
}

// Returns the local resource failure behind `error`, or an empty code.
std::error_code local_cause(const std::exception& error) {
  std::error_code code;
  if (const auto* smtp = dynamic_cast<const SmtpError*>(&error)) code = smtp->code();
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) code = system->code();
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr)
    code = std::make_error_code(std::errc::not_enough_memory);
  return is_local_resource_failure(code) ? code : std::error_code();
}

// Returns true when `error` says that nothing answered on the port.
bool is_unanswered(const std::exception& error) {
  if (const auto* smtp = dynamic_cast<const SmtpError*>(&error))
    return is_unanswered_connection(smtp->code());
  if (const auto* system = dynamic_cast<const std::system_error*>(&error))
    return is_unanswered_connection(system->code());
  return false;
}

// The class of a reply code: 2 for a positive completion (RFC 5321 section 4.2.1).
constexpr int reply_class(int code) { return code / 100; }

// Where one port attempt connects: the exchanger's addresses, or through a proxy those
// addresses or, when the proxy resolves names, the exchanger's name.
struct Route {
  const ExchangerAddresses& addresses;
  const std::string& name;
  const ProxySettings* proxy = nullptr;
};

SmtpReply connect_on(SmtpClient& client, const Route& route, std::uint16_t port,
                     ExchangerSessions* sessions, const std::stop_token& stop) {
  if (route.proxy == nullptr) return client.connect(route.addresses, port, sessions, stop);
  if (route.proxy->remote_names)
    return client.connect_by_name(route.name, port, sessions, stop, *route.proxy);
  return client.connect(route.addresses, port, sessions, stop, *route.proxy);
}

// One SMTP connection to the exchanger on `port`, from the greeting to the closing QUIT,
// ended by `deadline` at the latest. With `sessions`, the connection waits for its place at
// the exchanger first and tells how the session ended (ExchangerSessions).
// Longer than the function-size limit of .clang-tidy until it is split.
// NOLINTNEXTLINE(readability-function-size)
PortResult attempt_port(const VerifierSettings& settings, const Route& route, std::uint16_t port,
                        const DialogueLines& lines, ExchangerSessions* sessions,
                        const std::stop_token& stop,
                        std::chrono::steady_clock::time_point deadline) {
  PortResult result;
  std::optional<SmtpClient> client;
  // Every way out tells how long the connections waited for their places.
  const auto ended = [&client](PortResult outcome) {
    if (client) outcome.place_waits += client->place_waits();
    return outcome;
  };
  // What the replies told, kept apart from `result` so that a later failure of the
  // connection can drop the verdict and keep the refusal: a refusal stands once read.
  PolicyRefusal refusal = PolicyRefusal::none;
  Stage stage = Stage::greeting;
  bool come_back = false;
  try {
    client.emplace(settings, deadline);
    const SmtpReply greeting = connect_on(*client, route, port, sessions, stop);
    if (greeting.code != kGreetingReady) {
      stage = Stage::farewell;
      refusal = greeting_policy_refusal(greeting);
      // A 421 is the exchanger saying it is busy (RFC 5321 section 3.8). It is told at
      // once, before the QUIT, so that no other check opens a session meanwhile on a
      // limit that is already too high.
      if (greeting.code == kGreetingClosing) come_back = client->session().report(SessionEnd::busy);
      // The server will not talk: take leave politely (RFC 5321 section 4.1.1.10).
      client->quit();
      client->close();
      result.end_sweep = greeting.code == kGreetingClosing;
      result.refusal = refusal;
      result.deferred = come_back;
      return ended(result);
    }
    client->session().greeted();
    stage = Stage::dialogue;
    // The codes of the replies to HELO and MAIL are not looked at for the verdict: a
    // server that refuses them answers RCPT with its refusal (503, bad sequence). A
    // refused MAIL still tells that the exchanger refuses the sender (or this computer).
    client->command(lines.helo);
    refusal = mail_policy_refusal(client->command(lines.mail));
    const SmtpReply reply = client->command(lines.rcpt);
    stage = Stage::farewell;
    const int code = reply.code;
    // A 550 that refuses this computer or the sender by policy (RFC 3463 section 3.8:
    // x.7.x is about security or policy, not the mailbox) is no verdict about the
    // address: the attempt fails with the refusal's own code.
    const PolicyRefusal rcpt_refusal = rcpt_policy_refusal(reply);
    if (rcpt_refusal != PolicyRefusal::none) refusal = rcpt_refusal;
    if (lines.probe_rcpt && rcpt_refusal == PolicyRefusal::none && reply_class(code) == 2) {
      // RFC 5321 sections 3.3 and 4.5.3.1.8 let one transaction name several recipients:
      // a second RCPT, for a mailbox that nobody has, tells whether the domain accepts
      // any recipient. The question may only add to what the dialogue without it gives:
      // when its exchange fails, the port is asked again without it, so the verdict is
      // that dialogue's, and the answer is lost.
      try {
        result.catch_all = catch_all_answer(client->command(*lines.probe_rcpt));
      } catch (const std::exception&) {
        client->close();
        DialogueLines plain = lines;
        plain.probe_rcpt.reset();
        return ended(attempt_port(settings, route, port, plain, sessions, stop, deadline));
      }
    } else if (lines.probe_rcpt) {
      // A domain that refuses the address's mailbox does not accept any recipient.
      const std::optional<bool> answer = catch_all_answer(reply);
      if (answer == false) result.catch_all = false;
    }
    if (rcpt_refusal != PolicyRefusal::none) {
      result.failure = policy_refusal_text(reply);
      result.refusal = refusal;
      try {
        client->quit();
        client->session().report(SessionEnd::completed);
      } catch (const std::exception&) {
        // The attempt has failed by the refusal already; a poor farewell adds nothing.
      }
      client->close();
      return ended(result);
    }
    // The verdict stands only once QUIT has been answered too.
    client->quit();
    client->session().report(SessionEnd::completed);
    client->close();
    result.verdict = classify_rcpt(code);
    result.refusal = refusal;
  } catch (const VerificationCancelled&) {
    throw;  // the run has ended while this check waited for a place at the exchanger
  } catch (const ProxyError& error) {
    // The proxy's own failure says nothing of the exchanger, nor of its limits.
    if (client) client->close();
    result = PortResult{};
    result.refusal = refusal;
    result.proxy_failure = error.reason();
    result.proxy_answered = error.proxy_answered();
  } catch (const std::exception& error) {
    // Any failure, from connecting to the closing QUIT, drops the connection; a reply
    // already read on this port counts for nothing. Through a proxy, a close, a reset or
    // a silence may be the proxy's as well as the exchanger's: when the proxy does not
    // greet anew, it was the proxy's.
    const std::error_code local = local_cause(error);
    std::optional<std::string> proxy_down;
    if (route.proxy != nullptr && !local) proxy_down = proxy_failure(settings, *route.proxy);
    if (client) {
      // A 421 has been told already; a second report changes nothing.
      if (!proxy_down)
        come_back = client->session().report(failed_session_end(stage, error)) || come_back;
      client->close();
    }
    result = PortResult{};
    result.refusal = refusal;
    if (proxy_down) {
      result.proxy_failure = proxy_down;
      return ended(result);
    }
    result.deferred = come_back;
    result.local = local;
    if (!result.local) {
      result.failure = failure_text(error);
      // What the proxy could not reach says nothing of this computer's network.
      result.unanswered = route.proxy == nullptr && is_unanswered(error);
    }
  }
  return ended(result);
}

}  // namespace

std::optional<bool> catch_all_answer(const SmtpReply& reply) {
  if (reply_class(reply.code) == 2) return true;
  const bool mailbox_refused = reply.code == 550 || reply.code == 551 || reply.code == 553;
  if (mailbox_refused && rcpt_policy_refusal(reply) == PolicyRefusal::none) return false;
  return std::nullopt;
}

Verdict classify_rcpt(int code) {
  if (code == 250) return {true, "Valid"};
  if (code == 550) return {false, "User Not Found"};
  // 4yz is a transient failure (RFC 5321 section 4.2.1): greylisting or a full mailbox.
  if (code >= 400 && code <= 499)
    return {true, "Valid (Soft Bounce/Greylisted: " + std::to_string(code) + ")"};
  return {false, "SMTP Response: " + std::to_string(code)};
}

Verdict undecided_verdict(const std::optional<std::string>& last_error) {
  if (!last_error) return {false, "SMTP Connection Failed"};
  // Only a deadline's text holds "time" (net_errors.h), whatever the locale.
  if (ascii::to_lower(*last_error).find("time") != std::string::npos)
    return {true, "Valid Domain (SMTP Timeout)"};
  return {true, "Valid Domain (SMTP Error: " + *last_error + ")"};
}

std::string catch_all_probe_address(const std::string& email) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  std::string address;
  address.reserve(kCatchAllLocalLength + email.size());
  for (std::size_t i = 0; i < kCatchAllLocalLength; ++i)
    address += kAlphabet[pick(thread_random_engine())];
  return address + email.substr(email.rfind('@'));
}

Verdict SmtpProbe::probe(const std::string& email, const std::string& mx_host,
                         const std::string& sender, const std::stop_token& stop) const {
  return probe_result(email, mx_host, sender, stop).verdict;
}

// Longer than the function-size limit of .clang-tidy until it is split.
// NOLINTNEXTLINE(readability-function-size)
CheckResult SmtpProbe::probe_result(const std::string& email, const std::string& mx_host,
                                    const std::string& sender, const std::stop_token& stop,
                                    CheckOptions options) const {
  CheckResult outcome;
  outcome.exchanger = mx_host;
  // A CR or LF in the address or sender would end the command line early and let the text
  // after it through as a command of its own. Such text is no address at all, so the check
  // ends as screening would end it, before any connection is made.
  if (!is_safe_smtp_text(email) || !is_safe_smtp_text(sender)) {
    outcome.verdict = {false, "Invalid Syntax"};
    return outcome;
  }

  DialogueLines lines{"helo " + helo_name_for(settings_), "mail FROM:<" + sender + ">",
                      "rcpt TO:<" + email + ">", std::nullopt};
  if (options.catch_all && email.find('@') != std::string::npos)
    lines.probe_rcpt = "rcpt TO:<" + catch_all_probe_address(email) + ">";
  bool sweep_unanswered = false;
  PolicyRefusal sweep_refusal = PolicyRefusal::none;
  std::vector<std::uint16_t> ports = settings_.smtp_ports;
  std::optional<std::string> last_error;
  LocalFailureWait local_wait(stop, settings_.local_failure_budget);
  DeferralWait deferral(settings_, stop);
  // The stage's time, spent only while it talks; past it the sweep's rules decide.
  SmtpStageBudget budget(smtp_stage_budget(settings_));
  // A lack of descriptors, ports, buffers or memory on this computer is no verdict about
  // the address: what met it is repeated, uncounted, after a pause the budget does not pay.
  const auto pause_for = [&](const std::error_code& lack) {
    budget.pause();
    local_wait.pause(lack);
    budget.resume();
  };
  // The exchanger's addresses, looked up once per check, within one time-out; not at all
  // when every proxy resolves names itself.
  std::optional<ExchangerAddresses> exchanger;
  const ExchangerAddresses no_addresses;
  // The proxies, the run's or, outside a run, the settings' for this check alone.
  std::optional<ProxyRotation> own_proxies;
  ProxyRotation* proxies = options.proxies;
  if (proxies == nullptr && !settings_.proxies.empty()) proxies = &own_proxies.emplace(settings_);
  if (proxies != nullptr && proxies->empty()) proxies = nullptr;
  const bool local_names = proxies == nullptr || proxies->any_local_names();

  int attempt = 0;
  while (attempt <= settings_.max_retries) {
    // A sweep begins only with the network up; a wait means it starts afresh, uncounted.
    if (network_.wait(stop)) continue;
    last_error.reset();
    sweep_refusal = PolicyRefusal::none;
    sweep_unanswered = !ports.empty();
    random_shuffle(ports);
    budget.begin_sweep();
    while (local_names && !exchanger) {
      ExchangerAddresses found = look_up_exchanger(
          settings_, mx_host, std::min(Clock::now() + settings_.smtp_timeout, budget.deadline()));
      if (is_local_resource_failure(found.error)) {
        pause_for(found.error);
      } else {
        exchanger = std::move(found);
      }
    }

    for (const auto port : ports) {
      std::optional<std::size_t> proxy;
      const auto attempt_on = [&] {
        if (proxies != nullptr) {
          // A wait for a proxy is no time of the dialogue's, as a wait for the network.
          budget.pause();
          proxy = proxies->wait_for_one(stop, options.on_proxy_wait);
          budget.resume();
        }
        const Route route{exchanger ? *exchanger : no_addresses, mx_host,
                          proxy ? &proxies->proxy(*proxy) : nullptr};
        PortResult result = attempt_port(settings_, route, port, lines, options.sessions, stop,
                                         budget.deadline());
        budget.give_back(result.place_waits);
        return result;
      };
      PortResult result = attempt_on();
      int proxy_faults = 0;
      // A lack of descriptors, ports, buffers or memory on this computer is no verdict
      // about the address, nor is an exchanger that asks to come back later: the attempt
      // is repeated, uncounted, after a pause that the budget does not pay. Once the
      // deferrals' budget is spent, the attempt stands as it ended.
      while (result.local || result.deferred || result.proxy_failure) {
        if (result.proxy_failure) {
          // A proxy that is up but fails this destination again and again fails it as
          // the exchanger's failure would: the sweep's rules take it from there.
          if (result.proxy_answered && ++proxy_faults > settings_.proxy_fault_repeats) {
            result.failure = "Proxy: " + *result.proxy_failure;
            result.proxy_failure.reset();
            break;
          }
          if (proxies->rest(*proxy) && options.on_proxy_failure)
            options.on_proxy_failure(proxies->proxy(*proxy), *result.proxy_failure);
        } else if (result.local) {
          pause_for(result.local);
        } else {
          budget.pause();
          const bool again = deferral.back_off();
          budget.resume();
          if (!again) break;
        }
        result = attempt_on();
      }
      if (options.on_port_attempt) options.on_port_attempt(mx_host, !result.unanswered);
      if (result.verdict) {
        outcome.verdict = *result.verdict;
        outcome.catch_all = result.catch_all;
        outcome.refusal = result.refusal;
        return outcome;
      }
      if (result.refusal != PolicyRefusal::none) sweep_refusal = result.refusal;
      if (!result.unanswered) sweep_unanswered = false;
      // Any other failure is recorded, replacing an earlier one of this sweep, and the
      // sweep goes on.
      if (result.failure) last_error = result.failure;
      if (result.end_sweep || budget.spent()) break;
    }

    // A network lost during the sweep may explain its failures (a failed lookup too):
    // repeat it uncounted, and give back its time.
    budget.pause();
    if (network_.wait(stop)) {
      budget.void_sweep();
      if (exchanger && exchanger->addresses.empty()) exchanger.reset();
      continue;
    }
    ++attempt;
    if (budget.spent()) break;
  }

  outcome.verdict = undecided_verdict(last_error);
  outcome.exchanger_unanswered = sweep_unanswered;
  outcome.refusal = sweep_refusal;
  return outcome;
}
