#include "support/socks5_proxy.h"

#include <array>
#include <future>
#include <list>
#include <stdexcept>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#endif

namespace {

using asio::ip::tcp;
using Step = ProxyScript::Step;
using Socket = std::shared_ptr<tcp::socket>;

constexpr std::uint8_t kVersion = 5;
constexpr std::uint8_t kNoAuthentication = 0x00;
constexpr std::uint8_t kPassword = 0x02;
constexpr std::uint8_t kNoAcceptable = 0xFF;
constexpr std::uint8_t kHostUnreachable = 0x04;
constexpr std::uint8_t kConnectionRefused = 0x05;
constexpr std::uint8_t kCommandNotSupported = 0x07;
constexpr std::uint8_t kAddressTypeNotSupported = 0x08;
constexpr std::size_t kRelayChunk = 4096;

std::string reply_with_code(std::uint8_t code, std::uint16_t port = 0) {
  return {static_cast<char>(kVersion),   static_cast<char>(code),        0, 1, 127, 0, 0, 1,
          static_cast<char>(port >> 8U), static_cast<char>(port & 0xFFU)};
}

// Keeps a socket of the proxy out of the programs that the tests start: a listener that a
// child holds would go on taking connections after the proxy went down, and a connection
// that a child holds would outlive its reset.
template <class Socket>
void keep_from_children(Socket& socket) {
#ifdef _WIN32
  const auto handle = static_cast<SOCKET>(socket.native_handle());
  ::SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
#else
  ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
#endif
}

void reset(tcp::socket& socket) {
  asio::error_code ignored;
  socket.set_option(asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
}

}  // namespace

struct ScriptedProxy::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  tcp::acceptor acceptor{io};
  // Every socket of a connection under way, to be reset when the proxy goes down.
  std::list<std::weak_ptr<tcp::socket>> live;

  static asio::awaitable<bool> read_exact(tcp::socket& socket, std::string& out, std::size_t n) {
    out.assign(n, '\0');
    asio::error_code ec;
    co_await asio::async_read(socket, asio::buffer(out),
                              asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }

  static asio::awaitable<bool> send(tcp::socket& socket, const std::string& octets) {
    asio::error_code ec;
    co_await asio::async_write(socket, asio::buffer(octets),
                               asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }

  // Reads and drops whatever comes until the peer closes.
  static asio::awaitable<void> drain(tcp::socket& socket) {
    std::array<char, kRelayChunk> chunk{};
    asio::error_code ec;
    while (!ec) {
      co_await socket.async_read_some(asio::buffer(chunk),
                                      asio::redirect_error(asio::use_awaitable, ec));
    }
  }

  // What a script does at `step` before the proper reply: false ends the session.
  static asio::awaitable<bool> scripted(tcp::socket& socket, const ProxyScript& script, Step step,
                                        bool& replaced) {
    replaced = false;
    if (script.hang_up_at == step) {
      asio::error_code ignored;
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      socket.close(ignored);
      co_return false;
    }
    if (script.silent_at == step) {
      co_await drain(socket);
      co_return false;
    }
    const auto raw = script.raw_reply.find(step);
    if (raw != script.raw_reply.end()) {
      replaced = true;
      co_return co_await send(socket, raw->second);
    }
    co_return true;
  }

  static asio::awaitable<void> pump(Socket from, Socket to) {
    std::array<char, kRelayChunk> chunk{};
    while (true) {
      asio::error_code ec;
      const std::size_t got = co_await from->async_read_some(
          asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      co_await asio::async_write(*to, asio::buffer(chunk.data(), got),
                                 asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
    }
    asio::error_code ignored;
    to->shutdown(tcp::socket::shutdown_send, ignored);
  }

  // Longer than the function-size limit of .clang-tidy until it is split.
  // NOLINTNEXTLINE(readability-function-size)
  static asio::awaitable<void> session(ScriptedProxy* owner, Socket client) {
    ProxyScript script;
    {
      const std::lock_guard guard(owner->mutex_);
      script = owner->script_;
      ++owner->connections_;
    }
    tcp::socket& socket = *client;
    std::string octets;
    bool replaced = false;
    // RFC 1928 section 3: VER NMETHODS METHODS.
    if (!co_await read_exact(socket, octets, 2) || octets[0] != kVersion) co_return;
    std::string methods;
    if (!co_await read_exact(socket, methods, static_cast<unsigned char>(octets[1]))) co_return;
    if (!co_await scripted(socket, script, Step::greeting, replaced)) co_return;
    const std::uint8_t wanted = script.credentials ? kPassword : kNoAuthentication;
    const bool offered = methods.find(static_cast<char>(wanted)) != std::string::npos;
    if (!replaced) {
      const std::string choice{static_cast<char>(kVersion),
                               static_cast<char>(offered ? wanted : kNoAcceptable)};
      if (!co_await send(socket, choice) || !offered) co_return;
    }
    if (script.credentials) {
      // RFC 1929 section 2: VER ULEN UNAME PLEN PASSWD.
      std::string user;
      std::string password;
      if (!co_await read_exact(socket, octets, 2)) co_return;
      if (!co_await read_exact(socket, user, static_cast<unsigned char>(octets[1]))) co_return;
      if (!co_await read_exact(socket, octets, 1)) co_return;
      if (!co_await read_exact(socket, password, static_cast<unsigned char>(octets[0]))) co_return;
      {
        const std::lock_guard guard(owner->mutex_);
        owner->credentials_.emplace_back(user, password);
      }
      if (!co_await scripted(socket, script, Step::auth, replaced)) co_return;
      const bool granted = *script.credentials == std::make_pair(user, password);
      if (!replaced) {
        const std::string status{1, static_cast<char>(granted ? 0 : 1)};
        if (!co_await send(socket, status) || !granted) co_return;
      }
    }
    // RFC 1928 section 4: VER CMD RSV ATYP DST.ADDR DST.PORT.
    if (!co_await read_exact(socket, octets, 4)) co_return;
    ProxyRequest request;
    request.address_type = static_cast<std::uint8_t>(octets[3]);
    const bool is_connect = octets[1] == 1;
    std::string address;
    asio::error_code bad;
    if (request.address_type == 1 || request.address_type == 4) {
      if (!co_await read_exact(socket, address, request.address_type == 1 ? 4 : 16)) co_return;
      if (request.address_type == 1) {
        asio::ip::address_v4::bytes_type bytes{};
        std::copy(address.begin(), address.end(), bytes.begin());
        request.host = asio::ip::address_v4(bytes).to_string();
      } else {
        asio::ip::address_v6::bytes_type bytes{};
        std::copy(address.begin(), address.end(), bytes.begin());
        request.host = asio::ip::address_v6(bytes).to_string();
      }
    } else if (request.address_type == 3) {
      if (!co_await read_exact(socket, octets, 1)) co_return;
      if (!co_await read_exact(socket, request.host, static_cast<unsigned char>(octets[0])))
        co_return;
    } else {
      co_await send(socket, reply_with_code(kAddressTypeNotSupported));
      co_return;
    }
    std::string port_octets;
    if (!co_await read_exact(socket, port_octets, 2)) co_return;
    request.port = static_cast<std::uint16_t>((static_cast<unsigned char>(port_octets[0]) << 8U) |
                                              static_cast<unsigned char>(port_octets[1]));
    {
      const std::lock_guard guard(owner->mutex_);
      owner->requests_.push_back(request);
    }
    if (!co_await scripted(socket, script, Step::connect, replaced)) co_return;
    if (replaced) {
      co_await drain(socket);
      co_return;
    }
    if (!is_connect) {
      co_await send(socket, reply_with_code(kCommandNotSupported));
      co_return;
    }
    if (script.connect_code) {
      co_await send(socket, reply_with_code(*script.connect_code));
      co_return;
    }
    std::string target = request.host;
    if (request.address_type == 3) {
      const auto known = script.names.find(request.host);
      if (known == script.names.end()) {
        co_await send(socket, reply_with_code(kHostUnreachable));
        co_return;
      }
      target = known->second;
    }
    const auto target_address = asio::ip::make_address(target, bad);
    if (bad) {
      co_await send(socket, reply_with_code(kHostUnreachable));
      co_return;
    }
    auto upstream = std::make_shared<tcp::socket>(socket.get_executor());
    asio::error_code ec;
    upstream->open(target_address.is_v4() ? tcp::v4() : tcp::v6(), ec);
    if (!ec) keep_from_children(*upstream);
    {
      const std::lock_guard guard(owner->mutex_);
      owner->impl_->live.push_back(upstream);
    }
    if (!ec)
      co_await upstream->async_connect({target_address, request.port},
                                       asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      co_await send(socket,
                    reply_with_code(ec == asio::error::connection_refused ? kConnectionRefused
                                                                          : kHostUnreachable));
      co_return;
    }
    const auto bound = upstream->local_endpoint(ec);
    if (!co_await send(socket, reply_with_code(0, ec ? 0 : bound.port()))) co_return;
    asio::co_spawn(socket.get_executor(), pump(upstream, client), asio::detached);
    co_await pump(client, upstream);
  }

  static asio::awaitable<void> accept_loop(ScriptedProxy* owner) {
    while (true) {
      auto socket = std::make_shared<tcp::socket>(owner->impl_->io);
      asio::error_code ec;
      co_await owner->impl_->acceptor.async_accept(*socket,
                                                   asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::operation_aborted || !owner->impl_->acceptor.is_open()) co_return;
      if (ec) continue;
      keep_from_children(*socket);
      {
        const std::lock_guard guard(owner->mutex_);
        owner->impl_->live.remove_if([](const auto& weak) { return weak.expired(); });
        owner->impl_->live.push_back(socket);
      }
      asio::co_spawn(owner->impl_->io, session(owner, socket), asio::detached);
    }
  }

  void listen(std::uint16_t port) {
    asio::error_code ec;
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) keep_from_children(acceptor);
    if (!ec && port != 0) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw std::runtime_error("cannot open the scripted proxy's port: " + ec.message());
  }
};

ScriptedProxy::ScriptedProxy(ProxyScript script)
    : script_(std::move(script)), impl_(std::make_unique<Impl>()) {
  impl_->listen(0);
  port_ = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->io, Impl::accept_loop(this), asio::detached);
  thread_ = std::thread([this] { impl_->io.run(); });
}

ScriptedProxy::~ScriptedProxy() {
  impl_->io.stop();
  if (thread_.joinable()) thread_.join();
  impl_.reset();
}

void ScriptedProxy::set_script(ProxyScript script) {
  const std::lock_guard guard(mutex_);
  script_ = std::move(script);
}

void ScriptedProxy::set_up(bool up) {
  // The acceptor and the sockets belong to the proxy's thread: the change is made there.
  std::promise<void> done;
  asio::post(impl_->io, [this, up, &done] {
    try {
      if (up) {
        if (!impl_->acceptor.is_open()) {
          impl_->listen(port_);
          asio::co_spawn(impl_->io, Impl::accept_loop(this), asio::detached);
        }
      } else {
        asio::error_code ignored;
        impl_->acceptor.close(ignored);
        const std::lock_guard guard(mutex_);
        for (auto& weak : impl_->live)
          if (const auto socket = weak.lock()) reset(*socket);
        impl_->live.clear();
      }
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  done.get_future().get();
}

std::size_t ScriptedProxy::connections() const {
  const std::lock_guard guard(mutex_);
  return connections_;
}

std::vector<std::pair<std::string, std::string>> ScriptedProxy::credentials_seen() const {
  const std::lock_guard guard(mutex_);
  return credentials_;
}

std::vector<ProxyRequest> ScriptedProxy::requests() const {
  const std::lock_guard guard(mutex_);
  return requests_;
}
