#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace morvanta {

// The program's connectivity target: a TCP connection to a public resolver's DNS port,
// given up after the timeout. VerifierSettings::probe and probe_timeout default to these.
inline constexpr const char* kProbeHost = "8.8.8.8";
inline constexpr std::uint16_t kProbePort = 53;
inline constexpr std::chrono::milliseconds kProbeTimeout{3000};

// Returns true when a TCP connection over IPv4 to host:port is established within
// `timeout`; the connection is reset at once and nothing is sent. Never throws: any
// failure (refused, unreachable, no route, timed out, bad host) is false. A socket that
// this computer cannot make (no descriptor, no local port) is tried again for up to about
// two seconds before it counts as false.
bool check_internet_connection(const std::string& host, std::uint16_t port,
                               std::chrono::milliseconds timeout = kProbeTimeout) noexcept;

// One target of check_any_connection.
struct ProbeTarget {
  std::string host;
  std::uint16_t port = 0;
};

// What a probe of targets found: one answered, or none did; and when none did because a
// probe could not be made for want of a resource on this computer (a descriptor, a local
// port, memory: is_local_resource_failure) for as long as the probe tries, that failure.
// Such a probe learns nothing about the network.
struct ProbeOutcome {
  bool reachable = false;
  std::error_code local_failure;
};

// Probes `targets` once as check_any_connection does, and tells what it found: a probe
// that this computer could not make is not tried again, so that the caller, which knows
// how long it may wait, decides. Never throws.
ProbeOutcome probe_any(const std::vector<ProbeTarget>& targets,
                       std::chrono::milliseconds timeout = kProbeTimeout) noexcept;

// Returns true when a TCP connection over IPv4 to any one of `targets` is established
// within `timeout`; all of them are tried at once, and every connection is reset as soon
// as one succeeds or the time is up. False for an empty list. Never throws; a lack of
// descriptors or ports is treated as check_internet_connection treats it.
bool check_any_connection(const std::vector<ProbeTarget>& targets,
                          std::chrono::milliseconds timeout = kProbeTimeout) noexcept;

}  // namespace morvanta
