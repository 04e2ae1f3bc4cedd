#include "utils/connectivity.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "utils/net_errors.h"

namespace {

using std::chrono::milliseconds;

// A probe that cannot make its socket for want of a descriptor, a local port or memory
// learns nothing about the network. It tries again after a pause that doubles from the
// first to the longest, for at most the budget in all, and only then answers false: the
// waits for the network repeat the probe anyway, and a false "offline" while the network
// is up would pause every check.
constexpr milliseconds kFirstLocalPause{10};
constexpr milliseconds kLongestLocalPause{250};
constexpr milliseconds kLocalFailureBudget{2000};

enum class ProbeResult { reachable, unreachable, local_failure };

ProbeResult probe_once(const std::string& host, std::uint16_t port, milliseconds timeout) {
  try {
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    asio::error_code ec;
    // Numeric hosts resolve without any lookup; names go through the system resolver.
    auto endpoints = resolver.resolve(asio::ip::tcp::v4(), host, std::to_string(port), ec);
    if (ec)
      return is_local_resource_failure(ec) ? ProbeResult::local_failure : ProbeResult::unreachable;

    asio::ip::tcp::socket socket(io);
    asio::steady_timer timer(io, timeout);
    bool done = false;
    asio::error_code result;
    asio::async_connect(socket, endpoints, [&](const asio::error_code& error, const auto&) {
      done = true;
      result = error;
      timer.cancel();
    });
    timer.async_wait([&](const asio::error_code& error) {
      if (!error) socket.close();
    });
    while (!done) io.run_one();
    // An abortive close (RST instead of FIN): the probe owes the target nothing, and a
    // normal close would leave the connection in TIME_WAIT on this side for a minute or
    // two, so that a long run of probes uses up the local ports.
    if (socket.is_open()) socket.set_option(asio::socket_base::linger(true, 0), ec);
    socket.close(ec);
    if (!result) return ProbeResult::reachable;
    return is_local_resource_failure(result) ? ProbeResult::local_failure
                                             : ProbeResult::unreachable;
  } catch (const std::system_error& error) {
    // The I/O context's own descriptors could not be made.
    return is_local_resource_failure(error.code()) ? ProbeResult::local_failure
                                                   : ProbeResult::unreachable;
  } catch (...) {
    return ProbeResult::unreachable;
  }
}

}  // namespace

bool check_internet_connection(const std::string& host, std::uint16_t port,
                               std::chrono::milliseconds timeout) noexcept {
  milliseconds pause = kFirstLocalPause;
  milliseconds spent{0};
  while (true) {
    const ProbeResult result = probe_once(host, port, timeout);
    if (result != ProbeResult::local_failure) return result == ProbeResult::reachable;
    if (spent >= kLocalFailureBudget) return false;
    std::this_thread::sleep_for(pause);
    spent += pause;
    pause = std::min(pause * 2, kLongestLocalPause);
  }
}
