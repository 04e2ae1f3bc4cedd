#include "utils/connectivity.h"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

bool check_internet_connection(const std::string& host, std::uint16_t port,
                               std::chrono::milliseconds timeout) {
  try {
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    asio::error_code ec;
    // Numeric hosts resolve without any lookup; names go through the system resolver.
    auto endpoints = resolver.resolve(asio::ip::tcp::v4(), host, std::to_string(port), ec);
    if (ec) return false;

    asio::ip::tcp::socket socket(io);
    asio::steady_timer timer(io, timeout);
    bool done = false;
    bool connected = false;
    asio::async_connect(socket, endpoints, [&](const asio::error_code& error, const auto&) {
      done = true;
      connected = !error;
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
    return connected;
  } catch (...) {
    return false;
  }
}
