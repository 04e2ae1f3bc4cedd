#include "support/socks5_proxy.h"

#include <array>
#include <future>
#include <list>
#include <stdexcept>
#include <utility>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#endif

namespace morvanta {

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

  class Session;
  class Pump;

  // Takes the next connection; each one accepted starts a session and the next accept.
  void accept(ScriptedProxy* owner);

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

// Relays octets from one socket to the other until a read or a write fails, then passes
// the end of the stream on. The pending operation's handler holds the relay alive.
class ScriptedProxy::Impl::Pump : public std::enable_shared_from_this<Pump> {
 public:
  Pump(Socket from, Socket to) : from_(std::move(from)), to_(std::move(to)) {}

  void read() {
    from_->async_read_some(asio::buffer(chunk_), [self = shared_from_this()](
                                                     const asio::error_code& ec, std::size_t got) {
      if (ec) return self->finish();
      asio::async_write(*self->to_, asio::buffer(self->chunk_.data(), got),
                        [self](const asio::error_code& write_ec, std::size_t /*written*/) {
                          if (write_ec) return self->finish();
                          self->read();
                        });
    });
  }

 private:
  void finish() {
    asio::error_code ignored;
    to_->shutdown(tcp::socket::shutdown_send, ignored);
  }

  Socket from_;
  Socket to_;
  std::array<char, kRelayChunk> chunk_{};
};

// One client's connection, served step by step on the proxy's thread: each step starts an
// operation whose handler holds the session and takes the next step on success. A step
// that starts nothing ends the session, and its sockets close with it.
class ScriptedProxy::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(ScriptedProxy* owner, Socket client, ProxyScript script)
      : owner_(owner), client_(std::move(client)), script_(std::move(script)) {}

  // Serves `client` by the script that holds now.
  static void start(ScriptedProxy* owner, Socket client) {
    ProxyScript script;
    {
      const std::lock_guard guard(owner->mutex_);
      script = owner->script_;
      ++owner->connections_;
    }
    std::make_shared<Session>(owner, std::move(client), std::move(script))->greet();
  }

 private:
  // RFC 1928 section 3: VER NMETHODS METHODS.
  void greet() {
    read_exact(octets_, 2, [this] {
      if (octets_[0] != kVersion) return;
      read_exact(methods_, static_cast<unsigned char>(octets_[1]), [this] {
        scripted(Step::greeting, [this](bool replaced) { choose_method(replaced); });
      });
    });
  }

  void choose_method(bool replaced) {
    if (replaced) return authenticate();
    const std::uint8_t wanted = script_.credentials ? kPassword : kNoAuthentication;
    const bool offered = methods_.find(static_cast<char>(wanted)) != std::string::npos;
    send({static_cast<char>(kVersion), static_cast<char>(offered ? wanted : kNoAcceptable)},
         [this, offered] {
           if (offered) authenticate();
         });
  }

  // RFC 1929 section 2: VER ULEN UNAME PLEN PASSWD, when the script wants credentials.
  void authenticate() {
    if (!script_.credentials) return read_request();
    read_exact(octets_, 2, [this] {
      read_exact(user_, static_cast<unsigned char>(octets_[1]), [this] {
        read_exact(octets_, 1, [this] {
          read_exact(password_, static_cast<unsigned char>(octets_[0]),
                     [this] { judge_password(); });
        });
      });
    });
  }

  void judge_password() {
    {
      const std::lock_guard guard(owner_->mutex_);
      owner_->credentials_.emplace_back(user_, password_);
    }
    scripted(Step::auth, [this](bool replaced) {
      if (replaced) return read_request();
      const bool granted = *script_.credentials == std::make_pair(user_, password_);
      send({1, static_cast<char>(granted ? 0 : 1)}, [this, granted] {
        if (granted) read_request();
      });
    });
  }

  // RFC 1928 section 4: VER CMD RSV ATYP DST.ADDR DST.PORT.
  void read_request() {
    read_exact(octets_, 4, [this] {
      request_.address_type = static_cast<std::uint8_t>(octets_[3]);
      is_connect_ = octets_[1] == 1;
      if (request_.address_type == 1 || request_.address_type == 4) {
        read_exact(address_, request_.address_type == 1 ? 4 : 16, [this] {
          request_.host = address_text();
          read_port();
        });
      } else if (request_.address_type == 3) {
        read_exact(octets_, 1, [this] {
          read_exact(request_.host, static_cast<unsigned char>(octets_[0]),
                     [this] { read_port(); });
        });
      } else {
        send(reply_with_code(kAddressTypeNotSupported), [] {});
      }
    });
  }

  [[nodiscard]] std::string address_text() const {
    if (request_.address_type == 1) {
      asio::ip::address_v4::bytes_type bytes{};
      std::copy(address_.begin(), address_.end(), bytes.begin());
      return asio::ip::address_v4(bytes).to_string();
    }
    asio::ip::address_v6::bytes_type bytes{};
    std::copy(address_.begin(), address_.end(), bytes.begin());
    return asio::ip::address_v6(bytes).to_string();
  }

  void read_port() {
    read_exact(port_octets_, 2, [this] {
      request_.port =
          static_cast<std::uint16_t>((static_cast<unsigned char>(port_octets_[0]) << 8U) |
                                     static_cast<unsigned char>(port_octets_[1]));
      {
        const std::lock_guard guard(owner_->mutex_);
        owner_->requests_.push_back(request_);
      }
      scripted(Step::connect, [this](bool replaced) { answer_request(replaced); });
    });
  }

  void answer_request(bool replaced) {
    if (replaced) return drain();
    if (!is_connect_) return send(reply_with_code(kCommandNotSupported), [] {});
    if (script_.connect_code) return send(reply_with_code(*script_.connect_code), [] {});
    std::string target = request_.host;
    if (request_.address_type == 3) {
      const auto known = script_.names.find(request_.host);
      if (known == script_.names.end()) return send(reply_with_code(kHostUnreachable), [] {});
      target = known->second;
    }
    asio::error_code bad;
    const auto target_address = asio::ip::make_address(target, bad);
    if (bad) return send(reply_with_code(kHostUnreachable), [] {});
    connect(target_address);
  }

  void connect(const asio::ip::address& target) {
    upstream_ = std::make_shared<tcp::socket>(client_->get_executor());
    asio::error_code ec;
    upstream_->open(target.is_v4() ? tcp::v4() : tcp::v6(), ec);
    if (!ec) keep_from_children(*upstream_);
    {
      const std::lock_guard guard(owner_->mutex_);
      owner_->impl_->live.push_back(upstream_);
    }
    if (ec) return refuse(ec);
    upstream_->async_connect({target, request_.port},
                             [self = shared_from_this()](const asio::error_code& connect_ec) {
                               if (connect_ec) return self->refuse(connect_ec);
                               self->relay();
                             });
  }

  void refuse(const asio::error_code& ec) {
    send(reply_with_code(ec == asio::error::connection_refused ? kConnectionRefused
                                                               : kHostUnreachable),
         [] {});
  }

  // Tells the client the bound address, then relays both ways.
  void relay() {
    asio::error_code ec;
    const auto bound = upstream_->local_endpoint(ec);
    send(reply_with_code(0, ec ? 0 : bound.port()), [this] {
      std::make_shared<Pump>(upstream_, client_)->read();
      std::make_shared<Pump>(client_, upstream_)->read();
    });
  }

  // What the script does at `step` before the proper reply. Hanging up or falling silent
  // ends the session; otherwise `then(replaced)` goes on, replaced telling whether the
  // script's own octets were sent in place of the reply.
  template <class Then>
  void scripted(Step step, Then then) {
    if (script_.hang_up_at == step) {
      asio::error_code ignored;
      client_->shutdown(tcp::socket::shutdown_both, ignored);
      client_->close(ignored);
      return;
    }
    if (script_.silent_at == step) return drain();
    const auto raw = script_.raw_reply.find(step);
    if (raw == script_.raw_reply.end()) return then(false);
    send(raw->second, [then = std::move(then)]() mutable { then(true); });
  }

  // Reads `n` octets into `out`, then goes on with `then`; a failure ends the session.
  template <class Then>
  void read_exact(std::string& out, std::size_t n, Then then) {
    out.assign(n, '\0');
    asio::async_read(*client_, asio::buffer(out),
                     [self = shared_from_this(), then = std::move(then)](
                         const asio::error_code& ec, std::size_t /*got*/) mutable {
                       if (!ec) then();
                     });
  }

  // Sends `octets`, then goes on with `then`; a failure ends the session.
  template <class Then>
  void send(std::string octets, Then then) {
    outgoing_ = std::move(octets);
    asio::async_write(*client_, asio::buffer(outgoing_),
                      [self = shared_from_this(), then = std::move(then)](
                          const asio::error_code& ec, std::size_t /*sent*/) mutable {
                        if (!ec) then();
                      });
  }

  // Reads and drops whatever comes until the client closes.
  void drain() {
    client_->async_read_some(asio::buffer(chunk_),
                             [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                               if (!ec) self->drain();
                             });
  }

  ScriptedProxy* owner_;
  Socket client_;
  Socket upstream_;
  ProxyScript script_;
  std::string octets_;
  std::string methods_;
  std::string user_;
  std::string password_;
  std::string address_;
  std::string port_octets_;
  std::string outgoing_;
  ProxyRequest request_;
  bool is_connect_ = false;
  std::array<char, kRelayChunk> chunk_{};
};

void ScriptedProxy::Impl::accept(ScriptedProxy* owner) {
  auto socket = std::make_shared<tcp::socket>(io);
  acceptor.async_accept(*socket, [this, owner, socket](const asio::error_code& ec) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (!ec) {
      keep_from_children(*socket);
      {
        const std::lock_guard guard(owner->mutex_);
        live.remove_if([](const auto& weak) { return weak.expired(); });
        live.push_back(socket);
      }
      Session::start(owner, socket);
    }
    accept(owner);
  });
}

ScriptedProxy::ScriptedProxy(ProxyScript script)
    : script_(std::move(script)), impl_(std::make_unique<Impl>()) {
  impl_->listen(0);
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->accept(this);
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
          impl_->accept(this);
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

}  // namespace morvanta
