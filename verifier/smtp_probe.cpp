#include "verifier/smtp_probe.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "utils/net/net_errors.h"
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

namespace morvanta {

namespace {

using Clock = std::chrono::steady_clock;

// The greeting that opens a dialogue, and the one by which a server says it is closing
// down (RFC 5321 section 3.8): the rest of the sweep is not tried then.
constexpr int kGreetingReady = 220;
constexpr int kGreetingClosing = 421;

// The failure text of anything else that goes wrong inside the client.
const char* const kClientFailure = "SMTP client failure";

// How one port attempt ended: with a verdict, with nothing to record (a greeting other
// than 220, answered QUIT; after 421 the sweep ends), with a failure to record, or with a
// lack on this computer, which says nothing about the address.
struct PortResult {
  std::optional<Verdict> verdict;
  std::optional<bool> catch_all;
  bool end_sweep = false;
  std::optional<PortFailure> failure;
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

// What one port attempt's replies have told so far, kept apart from its result so that a
// later failure of the connection can drop the verdict and keep the refusal: a refusal
// stands once read.
struct AttemptState {
  PolicyRefusal refusal = PolicyRefusal::none;
  Stage stage = Stage::greeting;
  bool come_back = false;  // the exchanger asked to come back later
};

// Ends an attempt whose greeting was not 220: the server will not talk, and is left
// politely (RFC 5321 section 4.1.1.10). After a 421 the sweep ends.
PortResult leave_at_greeting(SmtpClient& client, const SmtpReply& greeting, AttemptState& state) {
  state.stage = Stage::farewell;
  state.refusal = greeting_policy_refusal(greeting);
  // A 421 is the exchanger saying it is busy (RFC 5321 section 3.8). It is told at once,
  // before the QUIT, so that no other check opens a session meanwhile on a limit that is
  // already too high.
  if (greeting.code == kGreetingClosing)
    state.come_back = client.session().report(SessionEnd::busy);
  client.quit();
  client.close();
  PortResult result;
  result.end_sweep = greeting.code == kGreetingClosing;
  result.refusal = state.refusal;
  result.deferred = state.come_back;
  return result;
}

// Asks whether the exchanger accepts any recipient, when `lines` ask it, once the address's
// RCPT has given `reply`, and sets the answer in `result`. Returns false when the
// question's exchange failed: the connection is closed then.
bool ask_catch_all(SmtpClient& client, const SmtpReply& reply, bool refused_by_policy,
                   const DialogueLines& lines, PortResult& result) {
  if (!lines.probe_rcpt) return true;
  if (refused_by_policy || reply_class(reply.code) != 2) {
    // A domain that refuses the address's mailbox does not accept any recipient.
    if (catch_all_answer(reply) == false) result.catch_all = false;
    return true;
  }
  // RFC 5321 sections 3.3 and 4.5.3.1.8 let one transaction name several recipients: a
  // second RCPT, for a mailbox that nobody has, tells whether the domain accepts any
  // recipient. The question may only add to what the dialogue without it gives: when its
  // exchange fails, the port is asked again without it, so the verdict is that
  // dialogue's, and the answer is lost.
  try {
    result.catch_all = catch_all_answer(client.command(*lines.probe_rcpt));
    return true;
  } catch (const std::exception&) {
    client.close();
    return false;
  }
}

// Ends an attempt whose RCPT `reply` refused by policy: the attempt fails with the
// refusal's own text, and the dialogue still ends with QUIT.
PortResult refused_rcpt(SmtpClient& client, const SmtpReply& reply, const AttemptState& state,
                        PortResult result) {
  result.failure = PortFailure{PortFailureKind::policy_refusal, policy_refusal_text(reply)};
  result.refusal = state.refusal;
  try {
    client.quit();
    client.session().report(SessionEnd::completed);
  } catch (const std::exception&) {
    // The attempt has failed by the refusal already; a poor farewell adds nothing.
  }
  client.close();
  return result;
}

// The dialogue of one port attempt from its `greeting` to the closing QUIT; returns its
// result, or nothing when the catch-all question failed and the port is to be asked again
// without it. Throws what the client throws.
std::optional<PortResult> converse(SmtpClient& client, const SmtpReply& greeting,
                                   const DialogueLines& lines, AttemptState& state) {
  if (greeting.code != kGreetingReady) return leave_at_greeting(client, greeting, state);
  client.session().greeted();
  state.stage = Stage::dialogue;
  // The codes of the replies to HELO and MAIL are not looked at for the verdict: a server
  // that refuses them answers RCPT with its refusal (503, bad sequence). A refused MAIL
  // still tells that the exchanger refuses the sender (or this computer).
  client.command(lines.helo);
  state.refusal = mail_policy_refusal(client.command(lines.mail));
  const SmtpReply reply = client.command(lines.rcpt);
  state.stage = Stage::farewell;
  // A 550 that refuses this computer or the sender by policy (RFC 3463 section 3.8: x.7.x
  // is about security or policy, not the mailbox) is no verdict about the address: the
  // attempt fails with the refusal's own code.
  const PolicyRefusal rcpt_refusal = rcpt_policy_refusal(reply);
  if (rcpt_refusal != PolicyRefusal::none) state.refusal = rcpt_refusal;
  PortResult result;
  if (!ask_catch_all(client, reply, rcpt_refusal != PolicyRefusal::none, lines, result))
    return std::nullopt;
  if (rcpt_refusal != PolicyRefusal::none) return refused_rcpt(client, reply, state, result);
  // The verdict stands only once QUIT has been answered too.
  client.quit();
  client.session().report(SessionEnd::completed);
  client.close();
  result.verdict = classify_rcpt(reply.code);
  result.refusal = state.refusal;
  return result;
}

// Returns how an attempt ended that `error` failed, `client` its connection when one was
// made. Any failure, from connecting to the closing QUIT, drops the connection; a reply
// already read on this port counts for nothing. Through a proxy, a close, a reset or a
// silence may be the proxy's as well as the exchanger's: when the proxy does not greet
// anew, it was the proxy's.
PortResult failed_attempt(const VerifierSettings& settings, const Route& route, SmtpClient* client,
                          const std::exception& error, AttemptState& state) {
  const std::error_code local = local_cause(error);
  std::optional<std::string> proxy_down;
  if (route.proxy != nullptr && !local) proxy_down = proxy_failure(settings, *route.proxy);
  if (client != nullptr) {
    // A 421 has been told already; a second report changes nothing.
    if (!proxy_down)
      state.come_back =
          client->session().report(failed_session_end(state.stage, error)) || state.come_back;
    client->close();
  }
  PortResult result;
  result.refusal = state.refusal;
  if (proxy_down) {
    result.proxy_failure = proxy_down;
    return result;
  }
  result.deferred = state.come_back;
  result.local = local;
  if (!local) {
    result.failure = port_failure(error);
    // What the proxy could not reach says nothing of this computer's network.
    result.unanswered = route.proxy == nullptr && is_unanswered(error);
  }
  return result;
}

// One SMTP connection to the exchanger on `port`, from the greeting to the closing QUIT,
// ended by `deadline` at the latest. With `sessions`, the connection waits for its place at
// the exchanger first and tells how the session ended (ExchangerSessions).
PortResult attempt_port(const VerifierSettings& settings, const Route& route, std::uint16_t port,
                        const DialogueLines& lines, ExchangerSessions* sessions,
                        const std::stop_token& stop,
                        std::chrono::steady_clock::time_point deadline) {
  std::optional<SmtpClient> client;
  AttemptState state;
  std::optional<PortResult> result;
  try {
    client.emplace(settings, deadline);
    result = converse(*client, connect_on(*client, route, port, sessions, stop), lines, state);
  } catch (const VerificationCancelled&) {
    throw;  // the run has ended while this check waited for a place at the exchanger
  } catch (const ProxyError& error) {
    // The proxy's own failure says nothing of the exchanger, nor of its limits.
    if (client) client->close();
    result = PortResult{};
    result->refusal = state.refusal;
    result->proxy_failure = error.reason();
    result->proxy_answered = error.proxy_answered();
  } catch (const std::exception& error) {
    result = failed_attempt(settings, route, client ? &*client : nullptr, error, state);
  }
  if (!result) {
    // The catch-all question failed: the port is asked again without it.
    DialogueLines plain = lines;
    plain.probe_rcpt.reset();
    result = attempt_port(settings, route, port, plain, sessions, stop, deadline);
  }
  // Every way out tells how long the connections waited for their places.
  if (client) result->place_waits += client->place_waits();
  return *result;
}

}  // namespace

PortFailure port_failure(const std::exception& error) {
  // Texts of the system's own (what() of a std::system_error) are translated under other
  // locales, so only the client's fixed texts are passed on.
  if (const auto* smtp = dynamic_cast<const SmtpError*>(&error))
    return {is_timeout(smtp->code()) ? PortFailureKind::timeout : PortFailureKind::error,
            error.what()};
  if (const auto* system = dynamic_cast<const std::system_error*>(&error))
    return {is_timeout(system->code()) ? PortFailureKind::timeout : PortFailureKind::error,
            net_error_text(system->code())};
  return {PortFailureKind::error, kClientFailure};
}

std::optional<bool> catch_all_answer(const SmtpReply& reply) {
  if (reply_class(reply.code) == 2) return true;
  const bool mailbox_refused = reply.code == 550 || reply.code == 551 || reply.code == 553;
  if (mailbox_refused && rcpt_policy_refusal(reply) == PolicyRefusal::none) return false;
  return std::nullopt;
}

Verdict classify_rcpt(int code) {
  if (code == 250) return {VerdictKind::valid, "Valid"};
  if (code == 550) return {VerdictKind::user_not_found, "User Not Found"};
  // 4yz is a transient failure (RFC 5321 section 4.2.1): greylisting or a full mailbox.
  if (code >= 400 && code <= 499)
    return {VerdictKind::soft_bounce,
            "Valid (Soft Bounce/Greylisted: " + std::to_string(code) + ")"};
  return {VerdictKind::smtp_response, "SMTP Response: " + std::to_string(code)};
}

Verdict undecided_verdict(const std::optional<PortFailure>& last_failure) {
  if (!last_failure) return {VerdictKind::connection_failed, "SMTP Connection Failed"};
  const std::string shown = "Valid Domain (SMTP Error: " + last_failure->text + ")";
  switch (last_failure->kind) {
    case PortFailureKind::timeout:
      return {VerdictKind::smtp_timeout, "Valid Domain (SMTP Timeout)"};
    case PortFailureKind::policy_refusal:
      return {VerdictKind::smtp_policy_refusal, shown};
    case PortFailureKind::error:
      break;
  }
  return {VerdictKind::smtp_error, shown};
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

namespace {

// One check's SMTP stage: its sweeps over the ports, and what they share: the exchanger's
// addresses, the proxies, the stage's budget and the waits that the budget does not pay.
// Holds references to the settings, the exchanger's name and the stop token; they must
// outlive it.
class Sweeps {
 public:
  Sweeps(const VerifierSettings& settings, const std::string& mx_host, DialogueLines lines,
         const std::stop_token& stop, CheckOptions options)
      : settings_(settings),
        mx_host_(mx_host),
        lines_(std::move(lines)),
        stop_(stop),
        options_(std::move(options)),
        ports_(settings.smtp_ports),
        local_wait_(stop, settings.local_failure_budget),
        deferral_(settings, stop),
        budget_(smtp_stage_budget(settings)),
        proxies_(options_.proxies) {
    // The proxies, the run's or, outside a run, the settings' for this check alone.
    if (proxies_ == nullptr && !settings.proxies.empty())
      proxies_ = &own_proxies_.emplace(settings);
    if (proxies_ != nullptr && proxies_->empty()) proxies_ = nullptr;
    local_names_ = proxies_ == nullptr || proxies_->any_local_names();
  }

  // Returns the stage's result (SmtpProbe::probe_result) but for its exchanger: at most
  // settings.max_retries + 1 counted sweeps, each begun with the network up, until a reply
  // to RCPT decides. Throws as probe_result.
  CheckResult run(const ConnectivityWait& network) {
    CheckResult outcome;
    int attempt = 0;
    while (attempt <= settings_.max_retries) {
      // A sweep begins only with the network up; a wait means it starts afresh, uncounted.
      if (network.wait(stop_)) continue;
      if (const std::optional<PortResult> decided = sweep()) {
        outcome.verdict = *decided->verdict;
        outcome.catch_all = decided->catch_all;
        outcome.refusal = decided->refusal;
        return outcome;
      }
      // A network lost during the sweep may explain its failures (a failed lookup too):
      // repeat it uncounted, and give back its time.
      budget_.pause();
      if (network.wait(stop_)) {
        budget_.void_sweep();
        if (exchanger_ && exchanger_->addresses.empty()) exchanger_.reset();
        continue;
      }
      ++attempt;
      if (budget_.spent()) break;
    }
    outcome.verdict = undecided_verdict(last_failure_);
    outcome.exchanger_unanswered = sweep_unanswered_;
    outcome.refusal = sweep_refusal_;
    return outcome;
  }

 private:
  // One sweep over the ports in a fresh random order; returns the attempt whose reply to
  // RCPT decided, if one did. Else the sweep leaves its last failure, its last refusal and
  // whether nothing answered on any port.
  std::optional<PortResult> sweep() {
    last_failure_.reset();
    sweep_refusal_ = PolicyRefusal::none;
    sweep_unanswered_ = !ports_.empty();
    random_shuffle(ports_);
    budget_.begin_sweep();
    look_up_exchanger_once();
    for (const auto port : ports_) {
      PortResult result = attempt(port);
      if (options_.on_port_attempt) options_.on_port_attempt(mx_host_, !result.unanswered);
      if (result.verdict) return result;
      if (result.refusal != PolicyRefusal::none) sweep_refusal_ = result.refusal;
      if (!result.unanswered) sweep_unanswered_ = false;
      // Any other failure is recorded, replacing an earlier one of this sweep, and the
      // sweep goes on.
      if (result.failure) last_failure_ = result.failure;
      if (result.end_sweep || budget_.spent()) break;
    }
    return std::nullopt;
  }

  // Looks the exchanger's addresses up, once per check, within one time-out; not at all
  // when every proxy resolves names itself.
  void look_up_exchanger_once() {
    while (local_names_ && !exchanger_) {
      ExchangerAddresses found = look_up_exchanger(
          settings_, mx_host_, std::min(Clock::now() + settings_.smtp_timeout, budget_.deadline()));
      if (is_local_resource_failure(found.error)) {
        pause_for(found.error);
      } else {
        exchanger_ = std::move(found);
      }
    }
  }

  // The attempt on `port` as it stands. A lack of descriptors, ports, buffers or memory on
  // this computer is no verdict about the address, nor is an exchanger that asks to come
  // back later, nor a proxy's failure: the attempt is repeated, uncounted, after a pause
  // that the budget does not pay. Once the deferrals' budget is spent, the attempt stands
  // as it ended.
  PortResult attempt(std::uint16_t port) {
    std::optional<std::size_t> proxy;
    PortResult result = attempt_once(port, proxy);
    int proxy_faults = 0;
    while (result.local || result.deferred || result.proxy_failure) {
      if (result.proxy_failure) {
        // A proxy that is up but fails this destination again and again fails it as the
        // exchanger's failure would: the sweep's rules take it from there.
        if (result.proxy_answered && ++proxy_faults > settings_.proxy_fault_repeats) {
          result.failure = PortFailure{PortFailureKind::error, "Proxy: " + *result.proxy_failure};
          result.proxy_failure.reset();
          break;
        }
        if (proxies_->rest(*proxy) && options_.on_proxy_failure)
          options_.on_proxy_failure(proxies_->proxy(*proxy), *result.proxy_failure);
      } else if (result.local) {
        pause_for(result.local);
      } else {
        budget_.pause();
        const bool again = deferral_.back_off();
        budget_.resume();
        if (!again) break;
      }
      result = attempt_once(port, proxy);
    }
    return result;
  }

  // One attempt on `port`, through the next proxy (set in `proxy`) when there are proxies.
  PortResult attempt_once(std::uint16_t port, std::optional<std::size_t>& proxy) {
    if (proxies_ != nullptr) {
      // A wait for a proxy is no time of the dialogue's, as a wait for the network.
      budget_.pause();
      proxy = proxies_->wait_for_one(stop_, options_.on_proxy_wait);
      budget_.resume();
    }
    const Route route{exchanger_ ? *exchanger_ : no_addresses_, mx_host_,
                      proxy ? &proxies_->proxy(*proxy) : nullptr};
    PortResult result =
        attempt_port(settings_, route, port, lines_, options_.sessions, stop_, budget_.deadline());
    budget_.give_back(result.place_waits);
    return result;
  }

  // A lack of descriptors, ports, buffers or memory on this computer is no verdict about
  // the address: what met it is repeated, uncounted, after a pause the budget does not pay.
  void pause_for(const std::error_code& lack) {
    budget_.pause();
    local_wait_.pause(lack);
    budget_.resume();
  }

  const VerifierSettings& settings_;
  const std::string& mx_host_;
  const DialogueLines lines_;
  const std::stop_token& stop_;
  const CheckOptions options_;
  std::vector<std::uint16_t> ports_;
  LocalFailureWait local_wait_;
  DeferralWait deferral_;
  // The stage's time, spent only while it talks; past it the sweep's rules decide.
  SmtpStageBudget budget_;
  std::optional<ExchangerAddresses> exchanger_;
  const ExchangerAddresses no_addresses_;
  std::optional<ProxyRotation> own_proxies_;
  ProxyRotation* proxies_;
  bool local_names_ = true;
  // What the sweep under way has found, for the verdict when no reply decides.
  std::optional<PortFailure> last_failure_;
  PolicyRefusal sweep_refusal_ = PolicyRefusal::none;
  bool sweep_unanswered_ = false;
};

}  // namespace

CheckResult SmtpProbe::probe_result(const std::string& email, const std::string& mx_host,
                                    const std::string& sender, const std::stop_token& stop,
                                    CheckOptions options) const {
  // A CR or LF in the address or sender would end the command line early and let the text
  // after it through as a command of its own. Such text is no address at all, so the check
  // ends as screening would end it, before any connection is made.
  if (!is_safe_smtp_text(email) || !is_safe_smtp_text(sender)) {
    CheckResult outcome;
    outcome.exchanger = mx_host;
    outcome.verdict = {VerdictKind::invalid_syntax, "Invalid Syntax"};
    return outcome;
  }
  DialogueLines lines{"helo " + helo_name_for(settings_), "mail FROM:<" + sender + ">",
                      "rcpt TO:<" + email + ">", std::nullopt};
  if (options.catch_all && email.find('@') != std::string::npos)
    lines.probe_rcpt = "rcpt TO:<" + catch_all_probe_address(email) + ">";
  CheckResult outcome =
      Sweeps(settings_, mx_host, std::move(lines), stop, std::move(options)).run(network_);
  outcome.exchanger = mx_host;
  return outcome;
}

}  // namespace morvanta
