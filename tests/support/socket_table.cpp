#include "support/socket_table.h"

#include <fstream>
#include <sstream>
#include <string>

namespace {

// The state column of /proc/net/tcp, in hexadecimal (include/net/tcp_states.h).
constexpr const char* kTimeWait = "06";

// Returns the port of an "ADDRESS:PORT" column, both in hexadecimal.
std::uint16_t port_of(const std::string& endpoint) {
  return static_cast<std::uint16_t>(
      std::stoul(endpoint.substr(endpoint.rfind(':') + 1), nullptr, 16));
}

}  // namespace

std::size_t client_time_waits(std::uint16_t remote_port,
                              const std::set<std::uint16_t>& server_ports) {
  std::size_t count = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column titles
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      if (!(fields >> slot >> local >> remote >> state) || state != kTimeWait) continue;
      if (port_of(remote) == remote_port && server_ports.count(port_of(local)) == 0) ++count;
    }
  }
  return count;
}
