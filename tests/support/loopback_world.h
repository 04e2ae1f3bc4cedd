#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/dns_server.h"
#include "support/smtp_server.h"
#include "support/tcp_target.h"
#include "support/temp_resolv_conf.h"
#include "verifier/settings.h"
#include "verifier/verdict.h"

namespace morvanta {

// A small internet on loopback in which every verdict of the verifier has a domain: a DNS
// server, SMTP exchangers behind distinct 127.0.0.x addresses that share one port list, a
// connectivity target, and settings that point at all of them with short time-outs.
//
//   LoopbackWorld world(300);
//   EmailVerifier verifier(EmailVerifier::kDefaultFromEmail, world.settings());
//   for (const auto& [email, verdict] : world.cases()) ...
class LoopbackWorld {
 public:
  using Case = std::pair<std::string, Verdict>;

  // How the world's SMTP time limits are set. `light`: a short reply time-out (800 ms) that
  // the silent exchanger's checks wait out at every port of every sweep (4.8 s); enough
  // while one dialogue runs at a time. `many_at_once`, for runs of ten or more dialogues
  // at once: the program's own reply time-out (10 s), which no answer of a responsive
  // exchanger comes near even where every socket wait is scheduled slowly (under Wine, on
  // a loaded machine), and a stage budget (30 s) that ends the silent exchanger's checks
  // instead; they run beside the others.
  enum class Load { light, many_at_once };

  // Builds the world with `addresses` deterministic cases over its domains (at least one
  // of every verdict kind when addresses >= 20). Throws std::runtime_error when a server
  // cannot be started.
  explicit LoopbackWorld(std::size_t addresses = 20, Load load = Load::light);
  ~LoopbackWorld();
  LoopbackWorld(const LoopbackWorld&) = delete;
  LoopbackWorld& operator=(const LoopbackWorld&) = delete;

  // Returns the settings that reach this world and nothing else.
  const VerifierSettings& settings() const { return settings_; }
  // Returns every case: an address and the verdict the verifier must give for it.
  const std::vector<Case>& cases() const { return cases_; }
  // Returns the arguments of morvanta-verify that give it these settings.
  std::string cli_arguments() const;

  TcpTarget& probe() { return probe_; }
  DnsServer& dns() { return dns_; }
  // The exchanger that answers RCPT per address (127.0.0.1).
  const SmtpServer& accepting() const { return *accepting_; }

 private:
  TcpTarget probe_;
  DnsServer dns_;
  std::unique_ptr<SmtpServer> accepting_;  // 127.0.0.1: answers RCPT per address
  std::unique_ptr<SmtpServer> silent_;     // 127.0.0.2: never greets
  std::unique_ptr<SmtpServer> greet554_;   // 127.0.0.4: greets 554 on every port
  TempResolvConf resolv_conf_;
  VerifierSettings settings_;
  std::vector<Case> cases_;
};

}  // namespace morvanta
