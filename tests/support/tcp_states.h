#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvanta {

// Sockets of this machine's TCP table counted by state: the client sides of connections
// that a test made, to show that they leave nothing behind.
struct TcpStateCounts {
  std::size_t established = 0;
  std::size_t closing = 0;  // SYN_SENT, FIN_WAIT1, FIN_WAIT2, CLOSING, LAST_ACK, CLOSE_WAIT, ...
  std::size_t time_wait = 0;
};

// One end of a TCP connection: an address as text ("127.0.0.1", "::1") and a port.
struct TcpEnd {
  std::string address;
  std::uint16_t port = 0;
};

// One connection by its two ends, as the server saw it when it accepted.
struct TcpConnectionEnds {
  TcpEnd client;
  TcpEnd server;
};

// Returns the counts of the sockets whose remote end is one of `servers`, that is the
// client sides of connections to them, read from /proc/net/tcp and /proc/net/tcp6, or
// nullopt where those cannot be read (other systems than Linux). Other programs' sockets
// may have such a remote end too, whose clients used that port number before the server
// took it: callers compare with a count taken while the server listens.
std::optional<TcpStateCounts> client_sockets_toward(const std::vector<TcpEnd>& servers);

// Returns the counts of the client sides of exactly these connections (local end
// `client`, remote end `server`); no other socket has the same two ends at the same time.
// Nullopt where /proc/net/tcp cannot be read.
std::optional<TcpStateCounts> client_sockets_of(const std::vector<TcpConnectionEnds>& connections);

}  // namespace morvanta
