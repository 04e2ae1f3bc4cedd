#include "support/tcp_target.h"

#include <stdexcept>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

namespace morvanta {

namespace {
using asio::ip::tcp;
}  // namespace

// Accepting keeps the backlog empty, so any number of probes find the target up. The
// socket lives on an I/O context of its own: stopping that context and joining its thread
// ends the accepting before the socket closes, so nothing touches it from two threads.
struct TcpTarget::Listener {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  tcp::socket client{io};
  std::thread thread;

  void accept_next() {
    acceptor.async_accept(client, [this](const asio::error_code& error) {
      if (error == asio::error::operation_aborted) return;
      asio::error_code ignored;
      client.close(ignored);
      accept_next();
    });
  }

  ~Listener() {
    io.stop();
    if (thread.joinable()) thread.join();
  }
};

TcpTarget::TcpTarget() { open_listener(); }

TcpTarget::~TcpTarget() { listener_.reset(); }

void TcpTarget::open_listener() {
  auto listener = std::make_unique<Listener>();
  auto& acceptor = listener->acceptor;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port_);
  asio::error_code error;
  acceptor.open(endpoint.protocol(), error);
  // The connections closed at once leave TIME_WAIT entries on this port, which would keep
  // it from being bound again when the target comes back up.
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) throw std::runtime_error("cannot listen on loopback: " + error.message());
  port_ = acceptor.local_endpoint().port();
  listener->accept_next();
  Listener* raw = listener.get();
  listener->thread = std::thread([raw] { raw->io.run(); });
  listener_ = std::move(listener);
}

void TcpTarget::set_up(bool up) {
  std::lock_guard lock(mutex_);
  if (up && !listener_) {
    open_listener();
  } else if (!up) {
    listener_.reset();
  }
}

bool TcpTarget::is_up() const {
  std::lock_guard lock(mutex_);
  return listener_ != nullptr;
}

}  // namespace morvanta
