#pragma once

#include <string>
#include <vector>

#include "verifier/settings.h"

namespace morvanta {

// One row of the network check: what was tried, how it went, and whether that is fine.
struct NetworkCheckRow {
  std::string what;     // e.g. "resolver 8.8.8.8:53", "port 25"
  std::string outcome;  // e.g. "answers", "greets (220): 220 mx ready", "timed out", "refused"
  bool fine = false;
};

// Tries what a run needs of the network, all at once: each resolver of `settings` with
// one MX query (for `domain`, or kCheckNetworkName without one), the connectivity
// target, each proxy (greeted and given its credentials), and, with a domain, each SMTP
// port of its exchanger up to the greeting (then QUIT), whose text the row shows; with
// proxies, each port through each proxy. Returns the rows in that order: the resolvers,
// the proxies and the ports in the settings' order, with a row for the exchanger between;
// no row holds a password. Blocks for at most the longest of the
// settings' DNS lifetime plus a port attempt. Never fails but for threads or memory
// (std::system_error, std::bad_alloc).
std::vector<NetworkCheckRow> check_network(const VerifierSettings& settings,
                                           const std::string& domain);

// Returns the rows as a table: the first column padded, one row a line, LF-ended.
std::string format_network_table(const std::vector<NetworkCheckRow>& rows);

// The name asked of the resolvers when no domain is given: one reserved for examples
// (RFC 2606), which every resolver can answer.
inline constexpr const char* kCheckNetworkName = "example.com";

}  // namespace morvanta
