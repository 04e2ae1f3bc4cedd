#include "verifier/dns_query.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX  // keep windows.h's min and max macros away from std::min and std::max
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <poll.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include <ares.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kClassIn = 1;  // RFC 1035 section 3.2.4
constexpr int kTypeMx = 15;  // RFC 1035 section 3.2.2
constexpr std::uint16_t kDnsPort = 53;
// The longest single wait on the sockets; c-ares's own timers normally end it sooner.
constexpr long long kMaxPollWaitMs = 60 * 1000;
// A resolv.conf is a few lines; anything past this is not read.
constexpr std::size_t kMaxResolvConfBytes = 64 * 1024;

// Returns ARES_SUCCESS once the library is initialised; ares_library_init is not
// thread-safe, so it runs exactly once per process and is never undone.
int init_library() {
  static std::once_flag once;
  static int status = ARES_ENOTINITIALIZED;
  std::call_once(once, [] { status = ares_library_init(ARES_LIB_INIT_ALL); });
  return status;
}

DnsResult make_result(DnsOutcome outcome, std::string error) {
  DnsResult result;
  result.outcome = outcome;
  result.error = std::move(error);
  return result;
}

std::string ares_text(int status) { return ares_strerror(status); }

// Turns a NOERROR reply with answers into records. c-ares gives the records in answer
// order and the exchange without its trailing dot; the root (null MX, RFC 7505 section 3)
// comes as an empty name.
DnsResult parse_answer(const unsigned char* answer, int length) {
  ares_mx_reply* head = nullptr;
  const int status = ares_parse_mx_reply(answer, length, &head);
  if (status == ARES_ENODATA) {
    return make_result(DnsOutcome::NoMxRecords, "the answer holds no MX records");
  }
  if (status != ARES_SUCCESS) {
    return make_result(DnsOutcome::NoServer, "unusable answer: " + ares_text(status));
  }
  DnsResult result;
  result.outcome = DnsOutcome::Records;
  for (const ares_mx_reply* mx = head; mx != nullptr; mx = mx->next) {
    const std::string host = mx->host != nullptr ? mx->host : "";
    result.records.push_back({mx->priority, host + "."});
  }
  ares_free_data(head);
  if (result.records.empty()) {
    return make_result(DnsOutcome::NoMxRecords, "the answer holds no MX records");
  }
  return result;
}

DnsResult classify(int status, const unsigned char* answer, int length) {
  switch (status) {
    case ARES_SUCCESS:
      return parse_answer(answer, length);
    case ARES_ENOTFOUND:
      return make_result(DnsOutcome::NxDomain, "the domain does not exist (NXDOMAIN)");
    case ARES_ENODATA:
      return make_result(DnsOutcome::NoData, "the domain has no MX records");
    // Every server was tried and none answered usefully. c-ares reports a pass whose
    // servers all answered SERVFAIL or REFUSED as ECONNREFUSED.
    case ARES_ESERVFAIL:
    case ARES_EREFUSED:
    case ARES_ECONNREFUSED:
    case ARES_EFORMERR:
    case ARES_ENOTIMP:
    case ARES_EBADRESP:
      return make_result(DnsOutcome::NoServer,
                         "no nameserver gave a usable answer: " + ares_text(status));
    case ARES_ETIMEOUT:
      return make_result(DnsOutcome::Timeout, "every nameserver timed out");
    default:
      return make_result(DnsOutcome::Failure, ares_text(status));
  }
}

// What the reply callback leaves behind. It lives longer than the channel, because
// ares_destroy and ares_cancel still call back into it.
struct QueryState {
  bool done = false;
  DnsResult result;
};

void on_reply(void* arg, int status, int /*timeouts*/, unsigned char* answer, int length) {
  auto& state = *static_cast<QueryState*>(arg);
  state.done = true;
  // The answer buffer belongs to c-ares and is only valid during this call.
  state.result = classify(status, answer, length);
}

// Owns one c-ares channel.
class Channel {
 public:
  Channel() = default;
  ~Channel() {
    if (channel_ != nullptr) ares_destroy(channel_);
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Returns ARES_SUCCESS or the c-ares error of ares_init_options.
  int init(ares_options& options, int mask) {
    ares_channel made = nullptr;
    const int status = ares_init_options(&made, &options, mask);
    if (status == ARES_SUCCESS) channel_ = made;
    return status;
  }

  ares_channel get() const { return channel_; }

 private:
  ares_channel channel_ = nullptr;
};

int poll_timeout_ms(const timeval* tv) {
  if (tv == nullptr) return -1;
  const long long ms = static_cast<long long>(tv->tv_sec) * 1000 + (tv->tv_usec + 999) / 1000;
  return static_cast<int>(std::clamp<long long>(ms, 0, kMaxPollWaitMs));
}

// Waits up to timeout_ms for events on the sockets; returns the number of sockets with
// events, 0 when the time ran out or a signal cut the wait short, and -1 on failure.
int wait_for_sockets(pollfd* fds, std::size_t count, int timeout_ms) {
#ifdef _WIN32
  // WSAPoll refuses an empty set; with no socket to watch only c-ares's timers are due.
  if (count == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(timeout_ms, 0)));
    return 0;
  }
  const int ready = ::WSAPoll(fds, static_cast<ULONG>(count), timeout_ms);
  return ready == SOCKET_ERROR ? -1 : ready;
#else
  const int ready = ::poll(fds, static_cast<nfds_t>(count), timeout_ms);
  return ready < 0 && errno == EINTR ? 0 : ready;
#endif
}

// Sends the query and drives the channel until the callback has run or the deadline
// passes; at the deadline the query is cancelled and reported as a timeout.
DnsResult run_query(const Channel& channel, const std::string& domain,
                    std::optional<Clock::time_point> deadline, std::chrono::milliseconds lifetime) {
  QueryState state;
  // ares_query applies no search list. For a name it cannot encode (an empty label, a
  // label over 63 octets) it calls back before it returns, so `state` must be ready here.
  ares_query(channel.get(), domain.c_str(), kClassIn, kTypeMx, on_reply, &state);

  while (!state.done) {
    timeval cap{};
    timeval* cap_ptr = nullptr;
    if (deadline) {
      const auto left = *deadline - Clock::now();
      if (left <= Clock::duration::zero()) {
        ares_cancel(channel.get());
        return make_result(DnsOutcome::Timeout,
                           "the lifetime of " + std::to_string(lifetime.count()) + " ms ran out");
      }
      const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
      cap.tv_sec = static_cast<decltype(cap.tv_sec)>(us / 1000000);
      cap.tv_usec = static_cast<decltype(cap.tv_usec)>(us % 1000000);
      cap_ptr = &cap;
    }

    std::array<ares_socket_t, ARES_GETSOCK_MAXNUM> sockets{};
    const int mask = ares_getsock(channel.get(), sockets.data(), ARES_GETSOCK_MAXNUM);
    std::array<pollfd, ARES_GETSOCK_MAXNUM> fds{};
    std::size_t count = 0;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(mask, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(mask, i)) events |= POLLOUT;
      if (events == 0) continue;
      fds[count++] = pollfd{sockets[static_cast<std::size_t>(i)], events, 0};
    }

    timeval tv{};
    const timeval* wait = ares_timeout(channel.get(), cap_ptr, &tv);
    if (count == 0 && wait == nullptr) {
      // Nothing to wait for and no timer pending: c-ares has lost track of the query.
      ares_cancel(channel.get());
      return make_result(DnsOutcome::Failure, "the resolver stopped without an answer");
    }

    // poll rather than select: a busy process may hold descriptors past FD_SETSIZE.
    const int ready = wait_for_sockets(fds.data(), count, poll_timeout_ms(wait));
    if (ready < 0) {
      ares_cancel(channel.get());
      return make_result(DnsOutcome::Failure, "poll failed");
    }
    if (ready <= 0) {
      // Past the deadline the query ends here, before c-ares's own timers could move it
      // on to the next server.
      if (deadline && Clock::now() >= *deadline) continue;
      ares_process_fd(channel.get(), ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // timers only
      continue;
    }
    for (std::size_t i = 0; i < count && !state.done; ++i) {
      const auto revents = fds[i].revents;
      if (revents == 0) continue;
      // An error or hang-up is handed to whichever direction c-ares waits on, so that it
      // sees the failure on its next read or write and moves on.
      const bool failed = (revents & (POLLERR | POLLHUP)) != 0;
      const bool readable = (fds[i].events & POLLIN) != 0 && ((revents & POLLIN) != 0 || failed);
      const bool writable = (fds[i].events & POLLOUT) != 0 && ((revents & POLLOUT) != 0 || failed);
      ares_process_fd(channel.get(), readable ? fds[i].fd : ARES_SOCKET_BAD,
                      writable ? fds[i].fd : ARES_SOCKET_BAD);
    }
  }
  return std::move(state.result);
}

// Fills `nodes` (linked in order) from `servers`; returns false and names the first entry
// that is not an IPv4 or IPv6 address.
bool to_server_nodes(const std::vector<Endpoint>& servers, std::vector<ares_addr_port_node>& nodes,
                     std::string& bad) {
  nodes.assign(servers.size(), ares_addr_port_node{});
  for (std::size_t i = 0; i < servers.size(); ++i) {
    auto& node = nodes[i];
    const auto& server = servers[i];
    if (::inet_pton(AF_INET, server.host.c_str(), &node.addr.addr4) == 1) {
      node.family = AF_INET;
    } else if (::inet_pton(AF_INET6, server.host.c_str(), &node.addr.addr6) == 1) {
      node.family = AF_INET6;
    } else {
      bad = server.host;
      return false;
    }
    const int port = server.port == 0 ? kDnsPort : server.port;
    node.udp_port = port;
    node.tcp_port = port;
  }
  for (std::size_t i = 0; i + 1 < nodes.size(); ++i) nodes[i].next = &nodes[i + 1];
  return true;
}

// Reads up to kMaxResolvConfBytes of the file; returns false when it cannot be opened.
bool read_bounded(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.resize(kMaxResolvConfBytes);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return true;
}

bool is_ip_address(const std::string& host) {
  std::array<unsigned char, 16> buffer{};
  return ::inet_pton(AF_INET, host.c_str(), buffer.data()) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), buffer.data()) == 1;
}

bool has_explicit_port(std::string_view token) {
  if (token.starts_with('[')) return token.find("]:") != std::string_view::npos;
  return std::count(token.begin(), token.end(), ':') == 1;
}

// Returns the nameservers of a resolv.conf text when at least one of them names a port.
// c-ares 1.18 reads only bare addresses there: an "ADDRESS:PORT" entry is dropped and,
// with none left, the channel silently falls back to 127.0.0.1:53. Files without ports
// give an empty list and keep c-ares's own reading.
std::vector<Endpoint> nameservers_with_ports(std::string_view text) {
  std::vector<Endpoint> servers;
  bool any_port = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);

    constexpr std::string_view kKeyword = "nameserver";
    if (!line.starts_with(kKeyword) || line.size() == kKeyword.size()) continue;
    if (line[kKeyword.size()] != ' ' && line[kKeyword.size()] != '\t') continue;
    line.remove_prefix(kKeyword.size());
    // Like c-ares, take every address on the line, separated by blanks or commas.
    while (!line.empty()) {
      const auto start = line.find_first_not_of(" \t\r,");
      if (start == std::string_view::npos) break;
      line.remove_prefix(start);
      const auto stop = line.find_first_of(" \t\r,");
      const std::string token(line.substr(0, stop));
      line = stop == std::string_view::npos ? std::string_view{} : line.substr(stop);
      if (token.starts_with('#') || token.starts_with(';')) break;
      Endpoint server;
      if (!parse_endpoint(token, kDnsPort, server) || !is_ip_address(server.host)) continue;
      any_port = any_port || has_explicit_port(token);
      servers.push_back(server);
    }
  }
  if (!any_port) servers.clear();
  return servers;
}

}  // namespace

DnsResult query_mx(const std::string& domain, const std::vector<Endpoint>& servers,
                   std::chrono::milliseconds server_timeout, std::chrono::milliseconds lifetime) {
  if (const int status = init_library(); status != ARES_SUCCESS) {
    return make_result(DnsOutcome::Failure, ares_text(status));
  }
  if (servers.empty()) return make_result(DnsOutcome::NoServer, "no nameservers configured");
  std::vector<ares_addr_port_node> nodes;
  std::string bad;
  if (!to_server_nodes(servers, nodes, bad)) {
    // Nothing was asked: this is not a server's failure but a query that could not be made.
    return make_result(DnsOutcome::Failure, "nameserver is not an IP address: " + bad);
  }
  const auto deadline = Clock::now() + lifetime;

  // One try per server, in the given order (no rotation). SERVFAIL and REFUSED answers
  // are left to c-ares's checking (no ARES_FLAG_NOCHECKRESP), which moves on to the next
  // server instead of ending the query at the first one that fails. Truncated UDP
  // answers are retried over TCP (RFC 1035 section 4.2.1, RFC 7766 section 5), c-ares's
  // default without ARES_FLAG_IGNTC.
  ares_options options{};
  options.flags = ARES_FLAG_NOSEARCH;
  options.timeout = static_cast<int>(std::max<long long>(server_timeout.count(), 1));
  options.tries = 1;
  const int mask = ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_NOROTATE;

  Channel channel;
  if (const int status = channel.init(options, mask); status != ARES_SUCCESS) {
    return make_result(DnsOutcome::Failure, "resolver set-up failed: " + ares_text(status));
  }
  if (const int status = ares_set_servers_ports(channel.get(), nodes.data());
      status != ARES_SUCCESS) {
    return make_result(DnsOutcome::Failure, "resolver set-up failed: " + ares_text(status));
  }
  return run_query(channel, domain, deadline, lifetime);
}

DnsResult query_mx_system(const std::string& domain, const std::string& resolv_conf) {
  if (const int status = init_library(); status != ARES_SUCCESS) {
    return make_result(DnsOutcome::Failure, ares_text(status));
  }
  ares_options options{};
  int mask = 0;
  std::vector<Endpoint> ported;
  std::string path = resolv_conf;
  if (!path.empty()) {
    // c-ares treats a missing file as an empty one and would then ask 127.0.0.1:53;
    // an explicit configuration that cannot be read is a failure instead.
    std::string text;
    if (!read_bounded(path, text)) {
      return make_result(DnsOutcome::Failure, "cannot read resolver configuration " + path);
    }
    ported = nameservers_with_ports(text);
    options.resolvconf_path = path.data();
    mask |= ARES_OPT_RESOLVCONF;
  }

  Channel channel;
  if (const int status = channel.init(options, mask); status != ARES_SUCCESS) {
    return make_result(DnsOutcome::Failure, "resolver set-up failed: " + ares_text(status));
  }
  if (!ported.empty()) {
    std::vector<ares_addr_port_node> nodes;
    std::string bad;
    if (!to_server_nodes(ported, nodes, bad)) {
      return make_result(DnsOutcome::Failure, "nameserver is not an IP address: " + bad);
    }
    if (const int status = ares_set_servers_ports(channel.get(), nodes.data());
        status != ARES_SUCCESS) {
      return make_result(DnsOutcome::Failure, "resolver set-up failed: " + ares_text(status));
    }
  }
  // The configuration's own timeouts and tries bound this query.
  return run_query(channel, domain, std::nullopt, std::chrono::milliseconds(0));
}
