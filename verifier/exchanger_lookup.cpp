#include "verifier/exchanger_lookup.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX  // keep windows.h's min and max macros away from std::min and std::max
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>

#include <asio/error.hpp>
#include <asio/ip/address.hpp>

#include "utils/net/net_errors.h"
#include "utils/text/ascii.h"
#include "verifier/ares_channel.h"
#include "verifier/dns_query.h"

namespace morvanta {

namespace {

using Clock = std::chrono::steady_clock;

// Hosts file first, then DNS: the order of a default nsswitch.conf ("files dns").
constexpr const char* kLookupOrder = "fb";

ExchangerAddresses failed(const std::error_code& error) { return {{}, error}; }

std::error_code not_found() { return asio::error::host_not_found; }
std::error_code try_again() { return asio::error::host_not_found_try_again; }

// What the callback of ares_getaddrinfo leaves behind.
struct LookupState {
  bool done = false;
  int status = ARES_SUCCESS;
  std::vector<std::string> addresses;
};

void on_addresses(void* arg, int status, int /*timeouts*/, ares_addrinfo* result) {
  auto& state = *static_cast<LookupState*>(arg);
  state.done = true;
  state.status = status;
  if (result == nullptr) return;
  // No exception may cross back into C.
  try {
    for (const ares_addrinfo_node* node = result->nodes; node != nullptr; node = node->ai_next) {
      std::array<char, INET6_ADDRSTRLEN> text{};
      // Copied out rather than cast: the node's sockaddr need not be aligned for either.
      sockaddr_in v4{};
      sockaddr_in6 v6{};
      const void* address = nullptr;
      const auto length = static_cast<std::size_t>(node->ai_addrlen);
      if (node->ai_family == AF_INET && length >= sizeof v4) {
        std::memcpy(&v4, node->ai_addr, sizeof v4);
        address = &v4.sin_addr;
      } else if (node->ai_family == AF_INET6 && length >= sizeof v6) {
        std::memcpy(&v6, node->ai_addr, sizeof v6);
        address = &v6.sin6_addr;
      } else {
        continue;
      }
      if (ares_inet_ntop(node->ai_family, address, text.data(),
                         static_cast<ares_socklen_t>(text.size())) == nullptr) {
        continue;
      }
      const std::string found = text.data();
      if (std::find(state.addresses.begin(), state.addresses.end(), found) ==
          state.addresses.end()) {
        state.addresses.push_back(found);
      }
    }
  } catch (const std::exception&) {
    state.status = ARES_ENOMEM;
  }
  ares_freeaddrinfo(result);
}

// The addresses that the settings give for `host`, or nothing when they do not name it.
const std::vector<std::string>* listed_addresses(const VerifierSettings& settings,
                                                 const std::string& host) {
  if (auto it = settings.exchanger_hosts.find(host); it != settings.exchanger_hosts.end())
    return &it->second;
  // Host names compare without regard to case (RFC 1035 section 2.3.3).
  for (const auto& [name, addresses] : settings.exchanger_hosts)
    if (ascii::equal_ignoring_case(name, host)) return &addresses;
  return nullptr;
}

ExchangerAddresses from_list(const std::vector<std::string>& listed) {
  ExchangerAddresses out;
  for (const auto& text : listed) {
    asio::error_code ec;
    const auto address = asio::ip::make_address(text, ec);
    if (!ec) out.addresses.push_back(address.to_string());
  }
  if (out.addresses.empty()) out.error = not_found();
  return out;
}

// The error of a lookup that gave no address.
std::error_code lookup_error(int status, const SocketLack& lack) {
  if (lack.cause) return lack.cause;
  switch (status) {
    case ARES_SUCCESS:
    case ARES_ENOTFOUND:
    case ARES_ENODATA:
    case ARES_EBADNAME:
      return not_found();
    case ARES_ENOMEM:
      return std::make_error_code(std::errc::not_enough_memory);
    default:
      break;
  }
  // A server that could not be reached may stand for a socket that could not be made.
  if (const std::error_code shortage = socket_shortage()) return shortage;
  return try_again();
}

}  // namespace

ExchangerAddresses look_up_exchanger(const VerifierSettings& settings, const std::string& host,
                                     Clock::time_point deadline) {
  // The null MX of RFC 7505 section 3 names the root: that domain accepts no mail.
  if (host.empty() || host == ".") return failed(not_found());
  if (const auto* listed = listed_addresses(settings, host)) return from_list(*listed);
  if (ares_ready() != ARES_SUCCESS) return failed(try_again());

  ResolverConfig config;
  std::string error;
  if (!read_system_resolver(settings.system_resolv_conf, config, error)) {
    return failed(try_again());
  }

  // Declared before the channel, which calls back into them to its end.
  LookupState state;
  SocketLack lack;
  AresChannel channel;
  ares_options options{};
  options.flags = ARES_FLAG_NOSEARCH;
  options.timeout = std::max(config.timeout_s, 1) * 1000;
  options.tries = std::max(config.attempts, 1);
  std::string lookups = kLookupOrder;
  options.lookups = lookups.data();
  const int mask =
      ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_LOOKUPS | ARES_OPT_NOROTATE;
  if (const int status = channel.init(options, mask); status != ARES_SUCCESS) {
    return failed(lookup_error(status, lack));
  }
  watch_socket_lack(channel.get(), lack);
  // Without an explicit configuration on Windows, c-ares has read the system's servers.
  if (!config.nameservers.empty()) {
    if (set_nameservers(channel.get(), config.nameservers) != ARES_SUCCESS) {
      return failed(try_again());
    }
  }

  // The name without its trailing dot, taken as it is (ARES_FLAG_NOSEARCH), so that the
  // hosts file's entries match it too.
  const std::string name = host.back() == '.' ? host.substr(0, host.size() - 1) : host;
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ares_getaddrinfo(channel.get(), name.c_str(), nullptr, &hints, on_addresses, &state);
  while (!state.done) {
    if (Clock::now() >= deadline || !process_channels({channel.get()}, deadline)) {
      ares_cancel(channel.get());
      return failed(lack.cause ? lack.cause : try_again());
    }
  }
  if (state.status == ARES_SUCCESS && !state.addresses.empty()) {
    ExchangerAddresses out;
    out.addresses = std::move(state.addresses);
    return out;
  }
  return failed(lookup_error(state.status, lack));
}

}  // namespace morvanta
