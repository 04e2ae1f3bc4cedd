#include "verifier/resolv_conf.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX  // keep windows.h's min and max macros away from std::min and std::max
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <algorithm>
#include <array>
#include <climits>
#include <string>

#include "utils/text/ascii.h"

namespace morvanta {

namespace {

constexpr const char* kLoopbackNameserver = "127.0.0.1";  // glibc's default without one
constexpr std::string_view kBlanks = " \t";
// What ends a nameserver's address: glibc cuts it at blanks and the line's end.
constexpr std::string_view kAddressEnd = " \t\r\n";
constexpr char kZoneDelimiter = '%';  // "fe80::1%eth0", RFC 4007 section 11

// A line starts with the keyword followed by a blank, as glibc's MATCH requires.
bool starts_with_keyword(std::string_view line, std::string_view keyword) {
  return line.size() > keyword.size() && line.starts_with(keyword) &&
         kBlanks.find(line[keyword.size()]) != std::string_view::npos;
}

// atoi, without the undefined behaviour on overflow: leading white space, an optional
// sign, then digits up to the first other character; saturates at INT_MIN and INT_MAX.
int read_int(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() &&
         std::string_view(" \t\n\v\f\r").find(text[at]) != std::string_view::npos) {
    ++at;
  }
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  long long value = 0;
  for (; at < text.size() && ascii::is_digit(text[at]); ++at) {
    value = std::min<long long>(value * 10 + (text[at] - '0'), static_cast<long long>(INT_MAX) + 1);
  }
  if (negative) value = -value;
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

bool is_ip_address(const std::string& host) {
  std::array<unsigned char, 16> buffer{};
  return ::inet_pton(AF_INET, host.c_str(), buffer.data()) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), buffer.data()) == 1;
}

// Reads the address of a nameserver line; false when it is not one this program can ask.
bool read_nameserver(std::string_view rest, Endpoint& out) {
  const auto start = rest.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) return false;
  rest.remove_prefix(start);
  std::string token(rest.substr(0, rest.find_first_of(kAddressEnd)));
  // A bare IPv6 address may carry a zone, which c-ares cannot take; glibc applies it.
  const bool bare_ipv6 = !token.starts_with('[') && std::count(token.begin(), token.end(), ':') > 1;
  if (bare_ipv6) token = token.substr(0, token.find(kZoneDelimiter));
  Endpoint server;
  if (token.empty() || !parse_endpoint(token, kDnsPort, server) || !is_ip_address(server.host)) {
    return false;
  }
  out = server;
  return true;
}

}  // namespace

void apply_resolver_options(std::string_view options, ResolverConfig& config) {
  constexpr std::string_view kTimeout = "timeout:";
  constexpr std::string_view kAttempts = "attempts:";
  while (!options.empty()) {
    const auto start = options.find_first_not_of(kBlanks);
    if (start == std::string_view::npos) break;
    options.remove_prefix(start);
    const auto end = options.find_first_of(kBlanks);
    const std::string_view word = options.substr(0, end);
    options = end == std::string_view::npos ? std::string_view{} : options.substr(end);
    if (word.starts_with(kTimeout)) {
      config.timeout_s = std::min(read_int(word.substr(kTimeout.size())), kResolverMaxTimeoutS);
    } else if (word.starts_with(kAttempts)) {
      config.attempts = std::min(read_int(word.substr(kAttempts.size())), kResolverMaxAttempts);
    }
  }
}

ResolverConfig parse_resolv_conf(std::string_view text) {
  constexpr std::string_view kNameserver = "nameserver";
  constexpr std::string_view kOptions = "options";
  ResolverConfig config;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.starts_with('#') || line.starts_with(';')) continue;
    Endpoint server;
    if (starts_with_keyword(line, kNameserver)) {
      if (config.nameservers.size() < kResolverMaxNameservers &&
          read_nameserver(line.substr(kNameserver.size()), server)) {
        config.nameservers.push_back(server);
      }
    } else if (starts_with_keyword(line, kOptions)) {
      apply_resolver_options(line.substr(kOptions.size()), config);
    }
  }
  if (config.nameservers.empty()) config.nameservers.push_back({kLoopbackNameserver, kDnsPort});
  return config;
}

std::vector<ServerTry> glibc_schedule(const ResolverConfig& config) {
  std::vector<ServerTry> schedule;
  const auto count = static_cast<long long>(config.nameservers.size());
  // A timeout of 0 or less makes every wait the 1 s minimum, as in glibc's send_dg.
  const long long timeout = std::max(config.timeout_s, 0);
  for (int attempt = 0; attempt < config.attempts; ++attempt) {
    for (long long ns = 0; ns < count; ++ns) {
      long long seconds = timeout << ns;
      if (ns > 0) seconds /= count;
      seconds = std::max(seconds, 1LL);
      schedule.push_back(
          {config.nameservers[static_cast<std::size_t>(ns)], std::chrono::seconds(seconds)});
    }
  }
  return schedule;
}

}  // namespace morvanta
