#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "utils/net/connectivity.h"
#include "verifier/local_failure_wait.h"
#include "verifier/proxy_settings.h"

namespace morvanta {

// The port of DNS over UDP and TCP (RFC 1035 section 4.2).
inline constexpr std::uint16_t kDnsPort = 53;

// A host and port, used for nameservers and the connectivity target.
struct Endpoint {
  std::string host;
  std::uint16_t port = 0;

  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// Returns the endpoints of `resolvers` whose host is not that of `probe`, in their order.
std::vector<Endpoint> probe_fallbacks_among(const std::vector<Endpoint>& resolvers,
                                            const Endpoint& probe);

// Every network constant of the verifier in one value. The defaults are the program's
// built-in constants and the desktop program never changes them; tests and
// morvanta-verify replace them to talk to servers on loopback.
struct VerifierSettings {
  using ms = std::chrono::milliseconds;

  // Mail-exchanger lookup: the public recursive resolvers, in their order before shuffling.
  std::vector<Endpoint> resolvers = {{"8.8.8.8", kDnsPort},        {"8.8.4.4", kDnsPort},
                                     {"1.1.1.1", kDnsPort},        {"1.0.0.1", kDnsPort},
                                     {"208.67.222.222", kDnsPort}, {"208.67.220.220", kDnsPort},
                                     {"9.9.9.9", kDnsPort}};
  // How long a resolver is asked alone before the next one is asked too; one that gave way
  // is still heard until the query's lifetime ends. 2 s is the short end of the 2 to 5 s
  // retransmission interval of RFC 1035 section 4.2.1, and shorter than the 5 s that glibc
  // (RES_TIMEOUT) and c-ares 1.18 give each server: those stubs mostly have one nearby
  // resolver, while here seven independent ones stand by, and a public resolver answers
  // within a second but for a domain whose own servers are slow, whose late answer is
  // still taken. So one silent resolver costs a pass 2 s, and a pass asks five of them.
  ms dns_server_timeout{2000};
  ms dns_lifetime{10000};  // one whole query, all servers together
  // resolv.conf used by the fallback query; empty means the operating system's own.
  std::filesystem::path system_resolv_conf;

  // SMTP probe.
  std::vector<std::uint16_t> smtp_ports = {25, 587, 465, 2525};
  ms smtp_timeout{10000};  // connecting to one address, and reading each whole reply
  // All of one check's SMTP stage, the exchanger's lookup included; empty means the
  // longest that the stage needs to end in an answer (smtp_stage_budget()).
  std::optional<ms> smtp_stage_budget;
  // Name given in HELO; empty means the local host's name by the usual rule.
  std::string helo_name;
  // The SMTP sessions of one run at one exchanger address (ExchangerSessions): this many at
  // first, one more for each dialogue that completes, up to sessions_max.
  std::size_t sessions_initial = 5;
  std::size_t sessions_max = 20;
  // An exchanger that asks to come back later (a 421 greeting, a close before the greeting,
  // while it holds other sessions of the run): the first back-off, which doubles each time,
  // and all back-offs of one check together (DeferralWait).
  ms deferral_backoff{1000};
  ms deferral_budget{30000};
  // SOCKS5 proxies that the SMTP dialogues go through, taken in turn (ProxyRotation); none
  // in the program unless the user names one. DNS and the connectivity probe stay direct.
  std::vector<ProxySettings> proxies;
  // How long a proxy that failed rests while the others carry the dialogues; when all
  // rest, checks wait for one to answer as they wait for the network.
  ms proxy_rest{30000};
  // A proxy that greets but fails its own part of CONNECT ("general SOCKS server
  // failure") toward one destination: the port attempt is repeated, uncounted, this many
  // times, and then that failure is the attempt's.
  int proxy_fault_repeats = 2;
  // Addresses for exchanger names (absolute form, with the trailing dot) that bypass the
  // system resolver; empty in the program. Tests map their exchangers to loopback here.
  std::map<std::string, std::vector<std::string>> exchanger_hosts;

  // Connectivity probe.
  Endpoint probe{kProbeHost, kProbePort};
  // Asked all at once when the probe's target does not answer in time; any answer counts,
  // so a network that blocks only the target is not taken for offline. The other public
  // resolvers' DNS port; whoever points the probe elsewhere sets these too (or none).
  std::vector<Endpoint> probe_fallbacks = probe_fallbacks_among(resolvers, probe);
  ms probe_timeout{kProbeTimeout};
  ms wait_retry_interval{1000};    // between failed probes while a check waits
  ms monitor_interval{3000};       // the run's network monitor, between probes
  ms monitor_down_interval{2000};  // the monitor, between probes while offline

  // Screening: the random delay before every check, uniform over [delay_min, delay_max].
  ms delay_min{50};
  ms delay_max{200};

  // Both network stages make at most max_retries + 1 counted attempts.
  int max_retries = 2;

  // All pauses of one check, together, for descriptors, local ports or memory that this
  // computer lacks (LocalFailureWait); past it the check ends with the failure.
  ms local_failure_budget = LocalFailureWait::kBudget;
};

// Parses "HOST[:PORT]" (IPv6 as "[addr]:port" or a bare address); returns false on bad input.
[[nodiscard]] bool parse_endpoint(const std::string& text, std::uint16_t default_port,
                                  Endpoint& out);

}  // namespace morvanta
