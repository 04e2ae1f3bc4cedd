#include "support/loopback_world.h"

#include <chrono>
#include <cstdio>

#include "support/loopback_settings.h"

namespace morvanta {

namespace {

// Attempts at finding port numbers free on every exchanger address of the world.
constexpr int kPortAttempts = 50;

// The reply time-out of a light load, which the silent exchanger's checks wait out.
constexpr std::chrono::milliseconds kLightSmtpTimeout{800};
// Many dialogues at once: under Wine on a loaded machine, with a hundred at once, single
// replies came after 800 ms and even after 3 s (each socket wait there is a request to
// the one wine server). The program's own time-out, which no loopback reply should need.
constexpr std::chrono::milliseconds kBusySmtpTimeout{10000};
// Ends a silent exchanger's check during its third port attempt. The longest check that
// any other case makes, six dialogues of a policy refusal (one per port and sweep), has
// that long for its thirty-odd replies. The silent checks run beside the others, so a
// run pays this about once.
constexpr std::chrono::milliseconds kBusySmtpBudget = 3 * kBusySmtpTimeout;

// One kind of case: how an address is formed and what the verifier says about it.
struct Kind {
  const char* local;  // a counter is appended unless the rule needs the exact name
  bool numbered;
  const char* domain;
  Verdict verdict;
  int rcpt_code;  // the accepting exchanger's RCPT answer for it; 0 for the default 250
  const char* rcpt_text = "scripted";  // the text after that code
};

// Ordinary outcomes come often; the slow ones (each takes every sweep's time-outs) rarely.
const Kind kCommon[] = {
    {"anna", true, "ok.test", {VerdictKind::valid, "Valid"}, 0},
    {"gone", true, "ok.test", {VerdictKind::user_not_found, "User Not Found"}, 550},
    {"grey",
     true,
     "ok.test",
     {VerdictKind::soft_bounce, "Valid (Soft Bounce/Greylisted: 451)"},
     451},
    {"full",
     true,
     "ok.test",
     {VerdictKind::soft_bounce, "Valid (Soft Bounce/Greylisted: 452)"},
     452},
    {"denied", true, "ok.test", {VerdictKind::smtp_response, "SMTP Response: 553"}, 553},
    {"maybe", true, "ok.test", {VerdictKind::smtp_response, "SMTP Response: 252"}, 252},
    {"nobody", true, "missing.test", {VerdictKind::domain_missing, "Domain/MX Missing"}, 0},
    {"nomx", true, "nomx.test", {VerdictKind::domain_missing, "Domain/MX Missing"}, 0},
    {"refused",
     true,
     "refused.test",
     {VerdictKind::smtp_error, "Valid Domain (SMTP Error: Connection refused)"},
     0},
    {"closed", true, "closed.test", {VerdictKind::connection_failed, "SMTP Connection Failed"}, 0},
    {"void", true, "nullmx.test", {VerdictKind::domain_missing, "Domain/MX Missing"}, 0},
    {"blocked",
     true,
     "ok.test",
     {VerdictKind::smtp_policy_refusal,
      "Valid Domain (SMTP Error: Refused by the exchanger's policy (550 5.7.1))"},
     550,
     "5.7.1 Service unavailable; Client host [127.0.0.1] blocked using zen.spamhaus.org"},
};
const Kind kScreened[] = {
    {"support", false, "ok.test", {VerdictKind::role_based, "Invalid (Role-based Address)"}, 0},
    {"user", true, "ok.test", {VerdictKind::generic_user, "Invalid (Generic User Pattern)"}, 0},
    {"ok", false, "ok.test", {VerdictKind::name_at_name, "Invalid (Pattern name@name)"}, 0},
    {"clerk",
     true,
     "city.gov.test",
     {VerdictKind::government_domain, "Invalid (Government Domain)"},
     0},
};
const Kind kSlow[] = {
    {"slow", true, "silent.test", {VerdictKind::smtp_timeout, "Valid Domain (SMTP Timeout)"}, 0},
    {"broken", true, "servfail.test", {VerdictKind::dns_failed, "DNS Resolution Failed"}, 0},
};

}  // namespace

LoopbackWorld::LoopbackWorld(std::size_t addresses, Load load) {
  // Build the list first: the accepting exchanger's script needs every RCPT answer.
  SmtpScript accepting;
  std::size_t counter = 0;
  const auto add = [&](const Kind& kind) {
    std::string local = kind.local;
    if (kind.numbered) local += std::to_string(counter++);
    const std::string email = local + "@" + kind.domain;
    for (const auto& [existing, verdict] : cases_)
      if (existing == email) return;
    cases_.emplace_back(email, kind.verdict);
    if (kind.rcpt_code != 0)
      accepting.rcpt_by_address[email] = SmtpAnswer::reply(kind.rcpt_code, kind.rcpt_text);
  };
  std::size_t slow = 0;
  std::size_t screened = 0;
  std::size_t common = 0;
  for (std::size_t i = 0; cases_.size() < addresses; ++i) {
    if (i % 40 == 39) {
      add(kSlow[slow++ % std::size(kSlow)]);
    } else if (i % 10 == 9) {
      add(kScreened[screened++ % std::size(kScreened)]);
    } else {
      add(kCommon[common++ % std::size(kCommon)]);
    }
  }

  // The OS picks port numbers free on 127.0.0.1 only; the same numbers may be taken on the
  // other addresses: by another test's server there, or (on Windows, where a listening
  // port is not opened for reuse) by the TIME_WAIT that 127.0.0.4's server, which closes
  // first, leaves for a minute after an earlier world is gone. Such numbers are given back
  // and others picked.
  std::vector<std::uint16_t> ports;
  for (int attempt = 0;; ++attempt) {
    accepting_ = std::make_unique<SmtpServer>(std::vector<SmtpScript>{accepting, accepting},
                                              SmtpServer::Family::ipv4_only);
    ports = accepting_->ports();
    try {
      silent_ = std::make_unique<SmtpServer>(
          std::vector<SmtpScript>{SmtpScript::silent_port(), SmtpScript::silent_port()},
          "127.0.0.2", ports);
      greet554_ = std::make_unique<SmtpServer>(
          std::vector<SmtpScript>{SmtpScript::greeting_code(554), SmtpScript::greeting_code(554)},
          "127.0.0.4", ports);
      break;
    } catch (const SmtpServer::PortTaken&) {
      silent_.reset();
      if (attempt + 1 == kPortAttempts) throw;
    }
  }

  dns_.set_mx("ok.test", {{20, "backup.ok.test"}, {10, "mx.ok.test"}, {10, "mx2.ok.test"}});
  dns_.set_mx("silent.test", {{10, "mx.silent.test"}});
  dns_.set_mx("refused.test", {{10, "mx.refused.test"}});
  dns_.set_mx("closed.test", {{10, "mx.closed.test"}});
  dns_.set_mx("nullmx.test", {{0, "."}});
  dns_.set_rcode("missing.test", Rcode::NxDomain);
  dns_.set_rcode("nomx.test", Rcode::NoError);
  dns_.set_rcode("servfail.test", Rcode::ServFail);

  settings_ = loopback_settings(probe_.port(), resolv_conf_.path());
  settings_.resolvers = {{"127.0.0.1", dns_.port()}};
  // No case here waits for a DNS time-out, and only the silent exchanger for an SMTP one:
  // generous limits keep a loaded machine (sanitizers, 100 workers on two cores) from
  // turning a slow answer into a different verdict.
  settings_.dns_server_timeout = std::chrono::milliseconds(3000);
  settings_.dns_lifetime = std::chrono::milliseconds(3000);
  settings_.smtp_timeout = kLightSmtpTimeout;
  if (load == Load::many_at_once) {
    settings_.smtp_timeout = kBusySmtpTimeout;
    settings_.smtp_stage_budget = kBusySmtpBudget;
  }
  settings_.smtp_ports = ports;
  settings_.exchanger_hosts["mx.ok.test."] = {"127.0.0.1"};
  settings_.exchanger_hosts["mx.silent.test."] = {"127.0.0.2"};
  settings_.exchanger_hosts["mx.refused.test."] = {"127.0.0.3"};  // nothing listens there
  settings_.exchanger_hosts["mx.closed.test."] = {"127.0.0.4"};
  // The exchangers that must not be chosen lead nowhere, so a wrong choice shows as a
  // wrong verdict and never as a lookup outside loopback.
  settings_.exchanger_hosts["backup.ok.test."] = {"127.0.0.3"};
  settings_.exchanger_hosts["mx2.ok.test."] = {"127.0.0.3"};
}

LoopbackWorld::~LoopbackWorld() = default;

std::string LoopbackWorld::cli_arguments() const {
  std::string args = "--resolver 127.0.0.1:" + std::to_string(dns_.port()) + " --resolv-conf " +
                     resolv_conf_.path() + " --probe 127.0.0.1:" + std::to_string(probe_.port()) +
                     " --helo " + settings_.helo_name + " --dns-timeout-ms " +
                     std::to_string(settings_.dns_lifetime.count()) + " --smtp-timeout-ms " +
                     std::to_string(settings_.smtp_timeout.count()) + " --delay-ms " +
                     std::to_string(settings_.delay_min.count()) + ":" +
                     std::to_string(settings_.delay_max.count());
  if (settings_.smtp_stage_budget)
    args += " --smtp-budget-ms " + std::to_string(settings_.smtp_stage_budget->count());
  for (const auto port : settings_.smtp_ports) args += " --smtp-port " + std::to_string(port);
  for (const auto& [name, addresses] : settings_.exchanger_hosts)
    for (const auto& address : addresses) args += " --host " + name + "=" + address;
  return args;
}

}  // namespace morvanta
