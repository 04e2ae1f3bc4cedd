#include "support/loopback_settings.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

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
  s.probe_timeout = milliseconds(200);
  s.wait_retry_interval = milliseconds(20);
  s.monitor_interval = milliseconds(50);
  s.monitor_down_interval = milliseconds(20);
  s.delay_min = milliseconds(0);
  s.delay_max = milliseconds(1);
  return s;
}

std::string write_resolv_conf(std::uint16_t dns_port) {
  char path[] = "/tmp/morvanta-resolv-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::close(fd);
  std::ofstream out(path);
  // c-ares 1.18 itself drops a nameserver entry that carries a port; query_mx_system
  // reads such entries from an explicit resolv.conf and applies them to its channel.
  // Port 9 on loopback (discard) has nothing listening for UDP: queries to it fail fast.
  out << "nameserver 127.0.0.1:" << (dns_port == 0 ? 9 : dns_port) << "\n"
      << "options timeout:1 attempts:1\n";
  return path;
}
