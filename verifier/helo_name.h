#pragma once

#include <string>
#include <string_view>

#include "verifier/settings.h"

namespace morvanta {

// The name this computer gives in HELO (RFC 5321 section 4.1.1.1): its fully qualified
// domain name, or else an address literal of its own (section 4.1.3).

// Returns true when `name` may stand as the domain of HELO: it holds a dot, and neither a
// blank nor a control character that would end the command line or split it in two.
bool is_helo_domain(std::string_view name);

// The rule, apart from the lookups: returns `fqdn` (the resolver's canonical name of the
// host, else the host's own name) when is_helo_domain, else the address literal
// "[ipv4]" of the host's IPv4 address, and "[127.0.0.1]" when the host has no name or no
// IPv4 address is known (empty arguments). Pure.
std::string choose_helo_name(std::string_view fqdn, std::string_view ipv4);

// Returns the local host's name for HELO, computed once per process on first use by
// choose_helo_name from the system's host name and resolver. Never fails but on memory.
const std::string& local_helo_name();

// Returns the name to give in HELO: settings.helo_name when set, else local_helo_name().
std::string helo_name_for(const VerifierSettings& settings);

}  // namespace morvanta
