/*
 * Parses endpoint text into host and port, and filters a resolver list by host. Rejected text
 * leaves the caller's output untouched.
 */
#include "verifier/settings.h"

#include <charconv>

namespace morvanta {

namespace {

bool parse_port(std::string_view text, std::uint16_t& out) {
  unsigned value = 0;
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Digits must fill the whole text: "53x" stops early at the x, and empty text is already an
  // error.
  if (ec != std::errc{} || ptr != end || value == 0 || value > 65535) return false;
  out = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

bool parse_endpoint(const std::string& text, std::uint16_t default_port, Endpoint& out) {
  std::string_view view(text);
  std::string host;
  std::uint16_t port = default_port;
  if (view.starts_with('[')) {
    const auto close = view.find(']');
    if (close == std::string_view::npos) return false;
    host = std::string(view.substr(1, close - 1));
    const auto rest = view.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':') || !parse_port(rest.substr(1), port)) return false;
    }
  } else if (const auto colon = view.find(':');
             colon != std::string_view::npos && colon == view.rfind(':')) {
    // Exactly one colon separates a port; "::1" has two, so it is kept whole as a host.
    host = std::string(view.substr(0, colon));
    if (!parse_port(view.substr(colon + 1), port)) return false;
  } else {
    host = text;  // a name or address without a port, a bare IPv6 address included
  }
  // Rejects "[]" and ":53", which leave the host empty.
  if (host.empty() || port == 0) return false;
  out = Endpoint{host, port};
  return true;
}

std::vector<Endpoint> probe_fallbacks_among(const std::vector<Endpoint>& resolvers,
                                            const Endpoint& probe) {
  std::vector<Endpoint> others;
  // Ports are not compared: a resolver on the probe's host is dropped whatever its port.
  for (const auto& resolver : resolvers)
    if (resolver.host != probe.host) others.push_back(resolver);
  return others;
}

}  // namespace morvanta
