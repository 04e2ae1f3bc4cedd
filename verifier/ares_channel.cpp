#include "verifier/ares_channel.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX  // keep windows.h's min and max macros away from std::min and std::max
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <thread>

#include "utils/net/net_errors.h"

namespace morvanta {

namespace {

using Clock = std::chrono::steady_clock;

// The longest single wait on the sockets; the callers' deadlines normally end it sooner.
constexpr long long kMaxPollWaitMs = 60LL * 1000;

int poll_timeout_ms(Clock::duration wait) {
  const long long ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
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

#ifndef _WIN32
// Notes `error` in the lack when it is one of this computer's; errno stays as it was, for
// c-ares to read.
void note(void* data, int error) {
  const std::error_code code(error, std::generic_category());
  if (is_local_resource_failure(code)) static_cast<SocketLack*>(data)->cause = code;
  errno = error;
}

// c-ares leaves a socket that these functions make as they make it: non-blocking, and
// not inherited by the programs this one starts.
ares_socket_t open_socket(int family, int type, int protocol, void* data) {
  const ares_socket_t socket = ::socket(family, type, protocol);
  if (socket == ARES_SOCKET_BAD) {
    note(data, errno);
    return socket;
  }
  const int status = ::fcntl(socket, F_GETFL, 0);
  if (status < 0 || ::fcntl(socket, F_SETFL, status | O_NONBLOCK) < 0 ||
      ::fcntl(socket, F_SETFD, FD_CLOEXEC) < 0) {
    const int error = errno;
    ::close(socket);
    errno = error;
    return ARES_SOCKET_BAD;
  }
  return socket;
}

int close_socket(ares_socket_t socket, void* /*data*/) { return ::close(socket); }

int connect_socket(ares_socket_t socket, const sockaddr* address, ares_socklen_t length,
                   void* data) {
  const int result = ::connect(socket, address, length);
  if (result == 0) return 0;
  const int error = errno;
  int type = 0;
  socklen_t type_length = sizeof type;
  // Connecting a datagram socket only binds it to a local port; Linux answers EAGAIN when
  // none is free (c-ares takes that for a connection under way).
  if (error == EAGAIN && ::getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &type_length) == 0 &&
      type == SOCK_DGRAM) {
    note(data, static_cast<int>(std::errc::address_not_available));
    errno = error;
    return result;
  }
  note(data, error);
  return result;
}

ares_ssize_t receive_from(ares_socket_t socket, void* buffer, size_t length, int flags,
                          sockaddr* from, ares_socklen_t* from_length, void* /*data*/) {
  return ::recvfrom(socket, buffer, length, flags, from, from_length);
}

ares_ssize_t send_vector(ares_socket_t socket, const iovec* vector, int count, void* data) {
  const ssize_t sent = ::writev(socket, vector, count);
  if (sent < 0) note(data, errno);
  return sent;
}

// c-ares 1.18 calls every one of these once any is set.
const ares_socket_functions kWatchedSockets = {open_socket, close_socket, connect_socket,
                                               receive_from, send_vector};
#endif

}  // namespace

int ares_ready() {
  static std::once_flag once;
  static int status = ARES_ENOTINITIALIZED;
  std::call_once(once, [] { status = ares_library_init(ARES_LIB_INIT_ALL); });
  return status;
}

AresChannel::~AresChannel() {
  if (channel_ != nullptr) ares_destroy(channel_);
}

int AresChannel::init(ares_options& options, int mask) {
  ares_channel made = nullptr;
  const int status = ares_init_options(&made, &options, mask);
  if (status == ARES_SUCCESS) channel_ = made;
  return status;
}

void watch_socket_lack(ares_channel channel, SocketLack& lack) {
#ifdef _WIN32
  (void)channel;
  (void)lack;
#else
  ares_set_socket_functions(channel, &kWatchedSockets, &lack);
#endif
}

int set_nameservers(ares_channel channel, const std::vector<Endpoint>& servers) {
  std::vector<ares_addr_port_node> nodes(servers.size());
  for (std::size_t i = 0; i < servers.size(); ++i) {
    auto& node = nodes[i];
    const std::string& host = servers[i].host;
    if (::inet_pton(AF_INET, host.c_str(), &node.addr.addr4) == 1) {
      node.family = AF_INET;
    } else if (::inet_pton(AF_INET6, host.c_str(), &node.addr.addr6) == 1) {
      node.family = AF_INET6;
    } else {
      return ARES_EBADSTR;
    }
    const int port = servers[i].port == 0 ? kDnsPort : servers[i].port;
    node.udp_port = port;
    node.tcp_port = port;
    node.next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
  }
  return ares_set_servers_ports(channel, nodes.empty() ? nullptr : nodes.data());
}

bool process_channels(const std::vector<ares_channel>& channels, Clock::time_point until) {
  std::vector<pollfd> fds;
  std::vector<ares_channel> owners;
  for (ares_channel channel : channels) {
    std::array<ares_socket_t, ARES_GETSOCK_MAXNUM> sockets{};
    const int mask = ares_getsock(channel, sockets.data(), ARES_GETSOCK_MAXNUM);
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(mask, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(mask, i)) events |= POLLOUT;
      if (events == 0) continue;
      fds.push_back(pollfd{sockets[static_cast<std::size_t>(i)], events, 0});
      owners.push_back(channel);
    }
    // c-ares's own next timer may come sooner.
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        std::max(until - Clock::now(), Clock::duration::zero()));
    timeval cap{};
    cap.tv_sec = static_cast<decltype(cap.tv_sec)>(left.count() / 1000000);
    cap.tv_usec = static_cast<decltype(cap.tv_usec)>(left.count() % 1000000);
    timeval tv{};
    if (const timeval* next = ares_timeout(channel, &cap, &tv); next != nullptr) {
      const auto next_at = Clock::now() + std::chrono::seconds(next->tv_sec) +
                           std::chrono::microseconds(next->tv_usec);
      until = std::min(until, next_at);
    }
  }

  // poll rather than select: a busy process may hold descriptors past FD_SETSIZE.
  const int ready = wait_for_sockets(fds.data(), fds.size(), poll_timeout_ms(until - Clock::now()));
  if (ready < 0) return false;
  for (std::size_t i = 0; i < fds.size() && ready > 0; ++i) {
    const auto revents = fds[i].revents;
    if (revents == 0) continue;
    // An error or hang-up is handed to whichever direction c-ares waits on, so that it
    // sees the failure on its next read or write and moves on.
    const bool failed = (revents & (POLLERR | POLLHUP)) != 0;
    const bool readable = (fds[i].events & POLLIN) != 0 && ((revents & POLLIN) != 0 || failed);
    const bool writable = (fds[i].events & POLLOUT) != 0 && ((revents & POLLOUT) != 0 || failed);
    ares_process_fd(owners[i], readable ? fds[i].fd : ARES_SOCKET_BAD,
                    writable ? fds[i].fd : ARES_SOCKET_BAD);
  }
  // Timers only: a channel whose sockets were quiet may still have one due.
  for (ares_channel channel : channels) ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
  return true;
}

}  // namespace morvanta
