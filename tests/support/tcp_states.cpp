#include "support/tcp_states.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The states of /proc/net/tcp (include/net/tcp_states.h).
constexpr int kEstablished = 0x01;
constexpr int kTimeWait = 0x06;
constexpr int kListen = 0x0A;

// Adds the sockets of one table, e.g. /proc/net/tcp; returns false when it cannot be read.
bool count_table(const char* path, const std::vector<std::uint16_t>& ports, TcpStateCounts& out) {
  std::ifstream table(path);
  if (!table) return false;
  std::string line;
  std::getline(table, line);  // the column titles
  while (std::getline(table, line)) {
    // "  sl  local_address rem_address   st ...", addresses as HEXADDR:HEXPORT.
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    if (!(fields >> slot >> local >> remote >> state)) continue;
    const auto colon = remote.rfind(':');
    if (colon == std::string::npos) continue;
    const auto port = static_cast<std::uint16_t>(std::stoul(remote.substr(colon + 1), nullptr, 16));
    if (std::find(ports.begin(), ports.end(), port) == ports.end()) continue;
    const int st = std::stoi(state, nullptr, 16);
    if (st == kEstablished) {
      ++out.established;
    } else if (st == kTimeWait) {
      ++out.time_wait;
    } else if (st != kListen) {
      ++out.closing;
    }
  }
  return true;
}

}  // namespace

std::optional<TcpStateCounts> client_sockets_toward(const std::vector<std::uint16_t>& ports) {
  TcpStateCounts counts;
  if (!count_table("/proc/net/tcp", ports, counts)) return std::nullopt;
  count_table("/proc/net/tcp6", ports, counts);  // absent without IPv6
  return counts;
}
