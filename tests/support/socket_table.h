#pragma once

#include <cstddef>
#include <cstdint>
#include <set>

// Returns how many TCP sockets of this network namespace are in TIME_WAIT on the client
// side of connections toward `remote_port`: remote port `remote_port`, local port not one
// of `server_ports` (which excludes the servers' own side of the same connections). Reads
// the kernel's tables /proc/net/tcp and /proc/net/tcp6; 0 where they cannot be read.
std::size_t client_time_waits(std::uint16_t remote_port,
                              const std::set<std::uint16_t>& server_ports);
