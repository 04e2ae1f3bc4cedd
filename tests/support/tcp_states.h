#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The TCP sockets of this machine whose remote port is one of the given ports, that is the
// client side of connections to servers listening there, counted by state.
struct TcpStateCounts {
  std::size_t established = 0;
  std::size_t closing = 0;  // FIN_WAIT1, FIN_WAIT2, CLOSING, LAST_ACK, CLOSE_WAIT
  std::size_t time_wait = 0;
};

// Returns the counts read from /proc/net/tcp and /proc/net/tcp6, or nullopt where those
// cannot be read (other systems than Linux).
std::optional<TcpStateCounts> client_sockets_toward(const std::vector<std::uint16_t>& ports);
