#pragma once

#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "verifier/settings.h"

namespace morvanta {

// The addresses of a mail exchanger, in the order to try them, or why there are none.
struct ExchangerAddresses {
  std::vector<std::string> addresses;  // IPv4 and IPv6 addresses in text form
  // When there is no address: asio's host_not_found for a name without one (the null MX
  // "." of RFC 7505 included), host_not_found_try_again when no answer came in time or the
  // servers failed, or the local resource failure that kept the lookup from being made.
  std::error_code error;
};

// Returns the addresses of the exchanger `host` (absolute, with its trailing dot):
// settings.exchanger_hosts when it names the host (without regard to case), else those of
// the system's resolver configuration (settings.system_resolv_conf, or the operating
// system's), the hosts file first, asked for A and AAAA records at once with that
// resolver's timing, and never past `deadline`. Throws nothing but std::bad_alloc.
ExchangerAddresses look_up_exchanger(const VerifierSettings& settings, const std::string& host,
                                     std::chrono::steady_clock::time_point deadline);

}  // namespace morvanta
