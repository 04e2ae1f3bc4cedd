#include "support/loopback_settings.h"

#include <chrono>

#include "support/under_wine.h"

namespace morvanta {

namespace {

// Under Wine every datagram is a call to Wine's server, which serves the programs of a test
// run one at a time: on a loaded machine a scripted resolver's answer can take longer than
// 300 ms, and a lookup that a test means to succeed would fail. A resolver that a test
// keeps silent only costs it longer there.
constexpr std::chrono::milliseconds kLoopbackDnsTimeout{300};
constexpr std::chrono::milliseconds kLoopbackDnsTimeoutUnderWine{1500};

}  // namespace

VerifierSettings loopback_settings(std::uint16_t probe_port, const std::string& resolv_conf) {
  using std::chrono::milliseconds;
  VerifierSettings s;
  s.resolvers.clear();  // each test names its own loopback resolvers
  s.dns_server_timeout = running_under_wine() ? kLoopbackDnsTimeoutUnderWine : kLoopbackDnsTimeout;
  s.dns_lifetime = s.dns_server_timeout;
  s.system_resolv_conf = resolv_conf;
  s.smtp_ports.clear();  // each test names its own loopback ports
  s.smtp_timeout = milliseconds(300);
  s.helo_name = "probe.example.test";
  s.probe = {"127.0.0.1", probe_port};
  s.probe_fallbacks.clear();  // never the public resolvers' ports
  s.probe_timeout = milliseconds(200);
  s.wait_retry_interval = milliseconds(20);
  s.monitor_interval = milliseconds(50);
  s.monitor_down_interval = milliseconds(20);
  s.delay_min = milliseconds(0);
  s.delay_max = milliseconds(1);
  return s;
}

}  // namespace morvanta
