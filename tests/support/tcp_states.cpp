#include "support/tcp_states.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <utility>

#include <asio/ip/address.hpp>

namespace morvanta {

namespace {

// The states of /proc/net/tcp (include/net/tcp_states.h).
constexpr int kEstablished = 0x01;
constexpr int kTimeWait = 0x06;
constexpr int kListen = 0x0A;

// A socket's end as the table shows it, "0100007F:0019": the address as 32-bit words
// printed in the machine's own byte order, then the port.
struct TableEnd {
  asio::ip::address address;
  std::uint16_t port = 0;

  friend bool operator==(const TableEnd&, const TableEnd&) = default;
};

// Reads one end of the table; false when the text is not of that form.
bool parse_end(const std::string& text, TableEnd& out) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) return false;
  const std::string hex = text.substr(0, colon);
  if (hex.size() != 8 && hex.size() != 32) return false;
  std::array<unsigned char, 16> bytes{};
  for (std::size_t word = 0; word * 8 < hex.size(); ++word) {
    const auto value = static_cast<std::uint32_t>(std::stoul(hex.substr(word * 8, 8), nullptr, 16));
    std::memcpy(bytes.data() + word * 4, &value, sizeof value);
  }
  if (hex.size() == 8) {
    out.address = asio::ip::address_v4({bytes[0], bytes[1], bytes[2], bytes[3]});
  } else {
    asio::ip::address_v6::bytes_type v6{};
    std::copy(bytes.begin(), bytes.end(), v6.begin());
    out.address = asio::ip::address_v6(v6);
  }
  out.port = static_cast<std::uint16_t>(std::stoul(text.substr(colon + 1), nullptr, 16));
  return true;
}

// The end in the table's terms; nullopt for an address that does not parse, which
// matches no socket.
std::optional<TableEnd> table_end(const TcpEnd& end) {
  asio::error_code ec;
  const auto address = asio::ip::make_address(end.address, ec);
  if (ec) return std::nullopt;
  return TableEnd{address, end.port};
}

using SocketFilter = std::function<bool(const TableEnd& local, const TableEnd& remote)>;

// Adds the sockets of one table, e.g. /proc/net/tcp, that `wanted` keeps; returns false
// when the table cannot be read.
bool count_table(const char* path, const SocketFilter& wanted, TcpStateCounts& out) {
  std::ifstream table(path);
  if (!table) return false;
  std::string line;
  std::getline(table, line);  // the column titles
  while (std::getline(table, line)) {
    // "  sl  local_address rem_address   st ...".
    std::istringstream fields(line);
    std::string slot, local_text, remote_text, state;
    if (!(fields >> slot >> local_text >> remote_text >> state)) continue;
    TableEnd local;
    TableEnd remote;
    if (!parse_end(local_text, local) || !parse_end(remote_text, remote)) continue;
    if (!wanted(local, remote)) continue;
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

std::optional<TcpStateCounts> count_sockets(const SocketFilter& wanted) {
  TcpStateCounts counts;
  if (!count_table("/proc/net/tcp", wanted, counts)) return std::nullopt;
  count_table("/proc/net/tcp6", wanted, counts);  // absent without IPv6
  return counts;
}

}  // namespace

std::optional<TcpStateCounts> client_sockets_toward(const std::vector<TcpEnd>& servers) {
  std::vector<TableEnd> remotes;
  for (const auto& server : servers)
    if (const auto remote = table_end(server)) remotes.push_back(*remote);
  return count_sockets([&remotes](const TableEnd&, const TableEnd& remote) {
    return std::find(remotes.begin(), remotes.end(), remote) != remotes.end();
  });
}

std::optional<TcpStateCounts> client_sockets_of(const std::vector<TcpConnectionEnds>& connections) {
  std::vector<std::pair<TableEnd, TableEnd>> pairs;
  for (const auto& c : connections) {
    const auto client = table_end(c.client);
    const auto server = table_end(c.server);
    if (client && server) pairs.emplace_back(*client, *server);
  }
  return count_sockets([&pairs](const TableEnd& local, const TableEnd& remote) {
    return std::find(pairs.begin(), pairs.end(), std::pair{local, remote}) != pairs.end();
  });
}

}  // namespace morvanta
