#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>
#include <vector>

#include "verifier/settings.h"

namespace morvanta {

// The defaults and limits of glibc's stub resolver (resolv.h: RES_TIMEOUT, RES_DFLRETRY,
// RES_MAXRETRANS, RES_MAXRETRY, MAXNS), which the fallback query keeps to.
inline constexpr int kResolverDefaultTimeoutS = 5;
inline constexpr int kResolverDefaultAttempts = 2;
inline constexpr int kResolverMaxTimeoutS = 30;
inline constexpr int kResolverMaxAttempts = 5;
inline constexpr std::size_t kResolverMaxNameservers = 3;

// What the fallback query takes from a resolver configuration (resolv.conf(5)): the
// nameservers and the timing of the system's stub resolver.
struct ResolverConfig {
  std::vector<Endpoint> nameservers;         // in the file's order, at most kResolverMaxNameservers
  int timeout_s = kResolverDefaultTimeoutS;  // "options timeout:N", at most 30, may be <= 0
  int attempts = kResolverDefaultAttempts;   // "options attempts:N", at most 5, may be <= 0
};

// Returns the configuration that a resolv.conf text describes, read as glibc reads it:
// one address per "nameserver" line (an IPv6 zone is dropped), the first three usable
// ones; "options" lines as apply_resolver_options reads them; 127.0.0.1 port 53 when no
// nameserver is usable. Unlike glibc, an entry may carry a port, as "ADDRESS:PORT" or
// "[ADDRESS]:PORT". Never fails but on memory: what it cannot read it skips.
ResolverConfig parse_resolv_conf(std::string_view text);

// Applies the "timeout:N" and "attempts:N" words of `options` (the rest of an options
// line, or the RES_OPTIONS environment variable) to `config`, as glibc does: N is read
// like atoi and capped at 30 and 5; other words are ignored.
void apply_resolver_options(std::string_view options, ResolverConfig& config);

// One sending of the query: the server, and how long to wait for its reply.
struct ServerTry {
  Endpoint server;
  std::chrono::milliseconds timeout{0};

  friend bool operator==(const ServerTry&, const ServerTry&) = default;
};

// Returns glibc's schedule for `config` (res_send.c): `attempts` rounds, each asking every
// nameserver in order; the wait for nameserver i (counted from 0) is timeout << i, divided
// by the number of nameservers when i > 0, and at least 1 s. Empty for attempts <= 0.
std::vector<ServerTry> glibc_schedule(const ResolverConfig& config);

}  // namespace morvanta
