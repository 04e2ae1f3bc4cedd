#include "support/loopback_settings.h"

VerifierSettings loopback_settings(std::uint16_t probe_port, const std::string& resolv_conf) {
  using std::chrono::milliseconds;
  VerifierSettings s;
  s.resolvers.clear();  // each test names its own loopback resolvers
  s.dns_server_timeout = milliseconds(300);
  s.dns_lifetime = milliseconds(300);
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
