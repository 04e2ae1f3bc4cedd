#include "verifier/helo_name.h"

#include <algorithm>

#include <asio/io_context.hpp>
#include <asio/ip/host_name.hpp>
#include <asio/ip/tcp.hpp>

namespace morvanta {

namespace {

// The address literal of the loopback interface, when the host's own cannot be had.
constexpr std::string_view kLoopbackLiteral = "[127.0.0.1]";

// Returns the HELO name from the system's host name and its lookups. Only the lookups
// needed are made: the IPv4 address only when the fully qualified name will not do.
std::string compute_local_helo_name() {
  try {
    asio::error_code ec;
    const std::string host = asio::ip::host_name(ec);
    if (ec || host.empty()) return choose_helo_name({}, {});

    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    const auto flags =
        asio::ip::resolver_base::canonical_name | asio::ip::resolver_base::numeric_service;
    // The resolver's canonical name is the host's fully qualified name where one is known.
    std::string fqdn = host;
    const auto named = resolver.resolve(host, "0", flags, ec);
    if (!ec && !named.empty() && !named.begin()->host_name().empty())
      fqdn = named.begin()->host_name();
    if (is_helo_domain(fqdn)) return choose_helo_name(fqdn, {});

    const auto v4 = resolver.resolve(asio::ip::tcp::v4(), host, "0",
                                     asio::ip::resolver_base::numeric_service, ec);
    if (ec || v4.empty()) return choose_helo_name(fqdn, {});
    return choose_helo_name(fqdn, v4.begin()->endpoint().address().to_string());
  } catch (...) {
    return std::string(kLoopbackLiteral);
  }
}

}  // namespace

bool is_helo_domain(std::string_view name) {
  const bool clean = std::none_of(name.begin(), name.end(), [](unsigned char c) {
    return c <= 0x20 || c == 0x7F;  // control characters and the space
  });
  return clean && name.find('.') != std::string_view::npos;
}

std::string choose_helo_name(std::string_view fqdn, std::string_view ipv4) {
  if (is_helo_domain(fqdn)) return std::string(fqdn);
  if (ipv4.empty()) return std::string(kLoopbackLiteral);
  std::string literal;
  literal.reserve(ipv4.size() + 2);
  literal.append("[").append(ipv4).append("]");
  return literal;
}

const std::string& local_helo_name() {
  // A function-local static is initialised once, thread-safely, on first use.
  static const std::string name = compute_local_helo_name();
  return name;
}

std::string helo_name_for(const VerifierSettings& settings) {
  return settings.helo_name.empty() ? local_helo_name() : settings.helo_name;
}

}  // namespace morvanta
