#pragma once

#include <chrono>
#include <system_error>
#include <vector>

#include <ares.h>

#include "verifier/settings.h"

namespace morvanta {

// What the verifier's c-ares queries share: the library's one initialisation, a channel
// that owns itself, the record of what its sockets lacked on this computer, and the wait
// that drives channels against a deadline.

// Returns ARES_SUCCESS once the library is initialised; ares_library_init is not
// thread-safe, so it runs exactly once per process and is never undone.
int ares_ready();

// Owns one c-ares channel.
class AresChannel {
 public:
  AresChannel() = default;
  ~AresChannel();
  AresChannel(const AresChannel&) = delete;
  AresChannel& operator=(const AresChannel&) = delete;

  // Returns ARES_SUCCESS or the c-ares error of ares_init_options.
  int init(ares_options& options, int mask);

  [[nodiscard]] ares_channel get() const { return channel_; }

 private:
  ares_channel channel_ = nullptr;
};

// What a channel's sockets could not get on this computer: a descriptor, a local port,
// buffer space or memory (is_local_resource_failure). c-ares reports such a failure as the
// server refusing; this tells the two apart. Empty while nothing was lacking.
struct SocketLack {
  std::error_code cause;
};

// Has `channel` make, connect and write its sockets through functions that note in `lack`
// what they could not get on this computer; `lack` must outlive the channel. A datagram
// socket that cannot be connected for want of a local port (Linux says EAGAIN then) counts
// as a port shortage. Elsewhere than on POSIX systems it notes nothing.
void watch_socket_lack(ares_channel channel, SocketLack& lack);

// Waits on the sockets of `channels` until one of them has something, c-ares has a timer
// due, or `until`; then lets c-ares act on what came and on its timers. Returns false when
// the sockets could not be waited on.
bool process_channels(const std::vector<ares_channel>& channels,
                      std::chrono::steady_clock::time_point until);

// Sets `servers` (IP addresses; port 0 is 53) as the channel's nameservers, in their order.
// Returns ARES_SUCCESS, ARES_EBADSTR when a host is not an IP address, or the c-ares error.
int set_nameservers(ares_channel channel, const std::vector<Endpoint>& servers);

}  // namespace morvanta
