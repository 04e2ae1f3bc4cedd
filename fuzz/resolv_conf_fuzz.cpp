// Checks the resolv.conf reader on arbitrary text: what it takes keeps glibc's bounds (one
// to three nameservers, each an IP address with a port; a timeout of at most 30 s and at
// most 5 attempts), the schedule holds one try per nameserver and attempt of 1 s or more,
// and lines that the reader skips change nothing.
#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "verifier/resolv_conf.h"

using namespace morvanta;

namespace {

// The longest wait of one try: the largest timeout, doubled for each later nameserver.
constexpr auto kLongestTry =
    std::chrono::seconds(kResolverMaxTimeoutS << (kResolverMaxNameservers - 1));

[[noreturn]] void report(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

bool is_ip_address(const std::string& host) {
  std::array<unsigned char, 16> buffer{};
  return ::inet_pton(AF_INET, host.c_str(), buffer.data()) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), buffer.data()) == 1;
}

void check(const ResolverConfig& config) {
  if (config.nameservers.empty() || config.nameservers.size() > kResolverMaxNameservers)
    report("nameservers out of their bounds");
  for (const Endpoint& server : config.nameservers) {
    if (server.port == 0) report("a nameserver without a port");
    if (!is_ip_address(server.host)) report("a nameserver that is not an IP address");
  }
  if (config.timeout_s > kResolverMaxTimeoutS) report("timeout over its bound");
  if (config.attempts > kResolverMaxAttempts) report("attempts over their bound");

  const auto schedule = glibc_schedule(config);
  const std::size_t rounds = config.attempts > 0 ? static_cast<std::size_t>(config.attempts) : 0;
  if (schedule.size() != rounds * config.nameservers.size()) report("schedule of another size");
  for (std::size_t i = 0; i < schedule.size(); ++i) {
    if (schedule[i].server != config.nameservers[i % config.nameservers.size()])
      report("schedule out of the nameservers' order");
    if (schedule[i].timeout < std::chrono::seconds(1) || schedule[i].timeout > kLongestTry)
      report("a try out of its bounds");
  }
}

bool same(const ResolverConfig& a, const ResolverConfig& b) {
  return a.nameservers == b.nameservers && a.timeout_s == b.timeout_s && a.attempts == b.attempts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ResolverConfig config = parse_resolv_conf(text);
  check(config);

  // Comment lines and lines of other keywords are skipped, wherever they stand.
  const std::string commented =
      "# a comment\n; another\nsearch example.test\n" + std::string(text) + "\n# a last comment\n";
  if (!same(parse_resolv_conf(commented), config)) report("skipped lines changed the result");

  // Options read on their own keep the bounds too.
  ResolverConfig options;
  apply_resolver_options(text, options);
  if (options.timeout_s > kResolverMaxTimeoutS || options.attempts > kResolverMaxAttempts)
    report("options over their bounds");
  return 0;
}
