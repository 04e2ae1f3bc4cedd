#include "support/smtp_server.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "utils/text/ascii.h"

namespace morvanta {

namespace {

using asio::ip::tcp;

// A command line longer than this ends the connection; the client never sends one.
constexpr std::size_t kMaxCommandLine = std::size_t{64} * 1024;
// Attempts at finding a port number free on both loopback addresses.
constexpr int kBindAttempts = 50;
// Text repeated for ever is written at least this many octets at a time.
constexpr std::size_t kRepeatBlockOctets = 4096;

// Opens and binds an acceptor; listens only when `listen`. With `reuse`, binds despite
// connections of an earlier server in TIME_WAIT on that address and port. Returns the
// error, if any.
asio::error_code open_acceptor(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, bool listen,
                               bool reuse = false) {
  asio::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec && endpoint.protocol() == tcp::v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
#ifndef _WIN32
  // A server that closes first after QUIT keeps its side in TIME_WAIT for a minute; a
  // later server on the same address and port must still be able to listen there. On
  // POSIX systems this never lets two sockets listen on one port (on Windows it would).
  // Only for a port given: a port the system picks is free anyway, and the system may
  // hand out a port bound without listening to sockets that all allow reuse.
  if (!ec && reuse) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
#else
  (void)reuse;
#endif
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec && listen) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    asio::error_code ignored;
    acceptor.close(ignored);
  }
  return ec;
}

// The ends of an accepted connection; empty when the client has reset it already, and the
// socket has no peer any more.
TcpConnectionEnds ends_of(const tcp::socket& socket) {
  asio::error_code local_error;
  asio::error_code remote_error;
  const auto local = socket.local_endpoint(local_error);
  const auto remote = socket.remote_endpoint(remote_error);
  if (local_error || remote_error) return {};
  return {{remote.address().to_string(), remote.port()},
          {local.address().to_string(), local.port()}};
}

}  // namespace

SmtpAnswer SmtpAnswer::reply(int code, const std::string& text) {
  return raw(std::to_string(code) + " " + text + "\r\n");
}

SmtpAnswer SmtpAnswer::lines(const std::vector<std::string>& lines) {
  std::string octets;
  for (const auto& line : lines) octets += line + "\r\n";
  return raw(std::move(octets));
}

SmtpAnswer SmtpAnswer::raw(std::string octets) {
  SmtpAnswer answer;
  answer.text = std::move(octets);
  return answer;
}

SmtpAnswer SmtpAnswer::hang_up() {
  SmtpAnswer answer;
  answer.close = true;
  return answer;
}

SmtpAnswer SmtpAnswer::reset_connection() {
  SmtpAnswer answer;
  answer.reset = true;
  return answer;
}

SmtpAnswer SmtpAnswer::silence() {
  SmtpAnswer answer;
  answer.silent = true;
  return answer;
}

SmtpAnswer SmtpAnswer::after(std::chrono::milliseconds d) const {
  SmtpAnswer copy = *this;
  copy.delay = d;
  return copy;
}

SmtpAnswer SmtpAnswer::trickled(std::chrono::milliseconds gap) const {
  SmtpAnswer copy = *this;
  copy.byte_gap = gap;
  return copy;
}

SmtpAnswer SmtpAnswer::forever() const {
  SmtpAnswer copy = *this;
  copy.repeat = true;
  return copy;
}

SmtpAnswer SmtpAnswer::then_close() const {
  SmtpAnswer copy = *this;
  copy.close = true;
  return copy;
}

SmtpAnswer SmtpAnswer::followed_by(SmtpAnswer next) const {
  SmtpAnswer copy = *this;
  copy.sequel.push_back(std::move(next));
  return copy;
}

SmtpScript SmtpScript::greeting_code(int code) {
  SmtpScript script;
  script.greeting = SmtpAnswer::reply(code, "service not available");
  return script;
}

SmtpScript SmtpScript::slowed(std::chrono::milliseconds delay) const {
  SmtpScript copy = *this;
  for (SmtpAnswer* answer :
       {&copy.greeting, &copy.helo, &copy.mail, &copy.rcpt, &copy.quit, &copy.other})
    answer->delay = delay;
  for (auto& [address, answer] : copy.rcpt_by_address) answer.delay = delay;
  return copy;
}

SmtpScript SmtpScript::silent_port() {
  SmtpScript script;
  script.greeting = SmtpAnswer::silence();
  return script;
}

SmtpScript SmtpScript::refusing_port() {
  SmtpScript script;
  script.refuse = true;
  return script;
}

struct SmtpServer::Impl {
  // Declared first so that it is destroyed last, after the acceptors that use it.
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::vector<tcp::acceptor> acceptors;
  bool has_ipv6 = true;

  // Sends one answer; returns false when the connection is over (closed or broken).
  static asio::awaitable<bool> perform(tcp::socket& socket, const SmtpAnswer& answer) {
    // An empty text repeated would spin without ever yielding to the other connections.
    if (answer.silent || (answer.repeat && answer.text.empty() && !answer.close)) co_return true;
    asio::error_code ec;
    asio::steady_timer timer(socket.get_executor());
    if (answer.delay.count() > 0) {
      timer.expires_after(answer.delay);
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    // Text repeated for ever goes out many copies at a time: one small write per copy
    // would let a slow machine (every write is a call to Wine's server there) hold back the
    // hundred lines the client needs to see before its time-out ends the reply instead.
    std::string block = answer.text;
    if (answer.repeat && answer.byte_gap.count() == 0 && !block.empty())
      while (block.size() < kRepeatBlockOctets) block += answer.text;
    do {
      if (answer.byte_gap.count() > 0) {
        for (const char octet : answer.text) {
          co_await asio::async_write(socket, asio::buffer(&octet, 1),
                                     asio::redirect_error(asio::use_awaitable, ec));
          if (ec) co_return false;
          timer.expires_after(answer.byte_gap);
          co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
      } else if (!block.empty()) {
        co_await asio::async_write(socket, asio::buffer(block),
                                   asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return false;
      }
    } while (answer.repeat);
    for (const auto& next : answer.sequel)
      if (!co_await perform(socket, next)) co_return false;
    if (answer.reset) {
      // SO_LINGER with a zero timeout makes close() send RST instead of FIN.
      socket.set_option(asio::socket_base::linger(true, 0), ec);
      socket.close(ec);
      co_return false;
    }
    if (answer.close) {
      socket.close(ec);
      co_return false;
    }
    co_return true;
  }

  static asio::awaitable<void> session(SmtpServer* server, tcp::socket socket, std::size_t index) {
    const auto record = server->open_record(server->ports_[index], ends_of(socket));
    std::function<void(std::size_t)> hook;
    {
      std::lock_guard lock(server->mutex_);
      hook = server->hook_;
    }
    if (hook) hook(index);
    // The session counts until this frame ends: by its own end, or with the server.
    const auto over_limit = server->session_began();
    struct Counted {
      SmtpServer* server;
      bool over;
      ~Counted() { server->session_ended(over); }
    } counted{server, over_limit != nullptr};
    const auto shared = over_limit ? over_limit : server->script_for(index);
    const SmtpScript& script = *shared;
    if (!co_await perform(socket, script.greeting)) co_return;

    std::string buffer;
    while (true) {
      asio::error_code ec;
      const std::size_t n =
          co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer, kMaxCommandLine),
                                          "\n", asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      std::string line = buffer.substr(0, n - 1);
      buffer.erase(0, n);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      server->record_line(record, line);

      const std::string verb = ascii::to_lower(line.substr(0, line.find(' ')));
      const SmtpAnswer* answer = &script.other;
      if (verb == "helo" || verb == "ehlo") {
        answer = &script.helo;
      } else if (verb == "mail") {
        answer = &script.mail;
      } else if (verb == "rcpt") {
        answer = &script.rcpt;
        const auto open = line.find('<');
        const auto close = line.find('>', open == std::string::npos ? 0 : open);
        if (open != std::string::npos && close != std::string::npos) {
          const auto it =
              script.rcpt_by_address.find(ascii::to_lower(line.substr(open + 1, close - open - 1)));
          if (it != script.rcpt_by_address.end()) answer = &it->second;
        }
      } else if (verb == "quit") {
        answer = &script.quit;
      }
      if (!co_await perform(socket, *answer)) co_return;
      if (verb == "quit") co_return;  // the socket closes as the session ends
    }
  }

  static asio::awaitable<void> accept_loop(SmtpServer* server, tcp::acceptor& acceptor,
                                           std::size_t index) {
    while (true) {
      asio::error_code ec;
      tcp::socket socket =
          co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      if (ec) continue;
      asio::co_spawn(acceptor.get_executor(), session(server, std::move(socket), index),
                     asio::detached);
    }
  }
};

SmtpServer::SmtpServer(std::vector<SmtpScript> scripts, Family family)
    : family_(family), impl_(std::make_unique<Impl>()) {
  const auto v4 = asio::ip::make_address("127.0.0.1");
  const auto v6 = asio::ip::make_address("::1");
  for (std::size_t index = 0; index < scripts.size(); ++index) {
    const bool listen = !scripts[index].refuse;
    bool opened = false;
    for (int attempt = 0; attempt < kBindAttempts && !opened; ++attempt) {
      tcp::acceptor first(impl_->io);
      if (open_acceptor(first, {v4, 0}, listen && family != Family::ipv6_only))
        throw std::runtime_error("cannot open a port on 127.0.0.1");
      const auto port = first.local_endpoint().port();
      tcp::acceptor second(impl_->io);
      const auto ec = open_acceptor(second, {v6, port}, listen && family != Family::ipv4_only);
      if (ec == asio::error::address_in_use) continue;  // taken on ::1: pick another number
      if (ec) {
        if (family != Family::both) throw std::runtime_error("cannot open a port on ::1");
        impl_->has_ipv6 = false;  // no IPv6 on this host: serve 127.0.0.1 alone
      }
      impl_->acceptors.push_back(std::move(first));
      if (!ec) impl_->acceptors.push_back(std::move(second));
      ports_.push_back(port);
      opened = true;
    }
    if (!opened) throw std::runtime_error("no port free on both loopback addresses");
    states_.push_back(make_state({scripts[index]}));
  }
  start_serving(scripts);
}

SmtpServer::SmtpServer(std::vector<SmtpScript> scripts, const std::string& address,
                       const std::vector<std::uint16_t>& ports)
    : family_(Family::ipv4_only), address_(address), impl_(std::make_unique<Impl>()) {
  if (ports.size() != scripts.size()) throw std::invalid_argument("one port per script is needed");
  const auto v4 = asio::ip::make_address_v4(address);
  for (std::size_t index = 0; index < scripts.size(); ++index) {
    tcp::acceptor acceptor(impl_->io);
    const auto ec = open_acceptor(acceptor, {v4, ports[index]}, !scripts[index].refuse, true);
    const std::string what = "cannot open port " + std::to_string(ports[index]) + " on " + address;
    if (ec == asio::error::address_in_use) throw PortTaken(what);
    if (ec) throw std::runtime_error(what);
    impl_->acceptors.push_back(std::move(acceptor));
    ports_.push_back(ports[index]);
    states_.push_back(make_state({scripts[index]}));
  }
  start_serving(scripts);
}

void SmtpServer::start_serving(const std::vector<SmtpScript>& scripts) {
  const auto family = family_;
  for (auto& acceptor : impl_->acceptors) {
    const auto port = acceptor.local_endpoint().port();
    const auto index =
        static_cast<std::size_t>(std::find(ports_.begin(), ports_.end(), port) - ports_.begin());
    const bool v6_listens = family != Family::ipv4_only;
    const bool v4_listens = family != Family::ipv6_only;
    const bool listens = !scripts[index].refuse &&
                         (acceptor.local_endpoint().address().is_v6() ? v6_listens : v4_listens);
    if (listens)
      asio::co_spawn(impl_->io, Impl::accept_loop(this, acceptor, index), asio::detached);
  }
  thread_ = std::thread([this] { impl_->io.run(); });
}

SmtpServer::~SmtpServer() {
  impl_->io.stop();
  if (thread_.joinable()) thread_.join();
  // Sessions still under way are coroutine frames held by the I/O context; they go with it.
  impl_.reset();
}

std::vector<std::string> SmtpServer::addresses() const {
  if (!address_.empty()) return {address_};
  std::vector<std::string> out;
  if (family_ != Family::ipv6_only) out.emplace_back("127.0.0.1");
  if (family_ != Family::ipv4_only && impl_->has_ipv6) out.emplace_back("::1");
  return out;
}

void SmtpServer::set_scripts(std::size_t index, std::vector<SmtpScript> scripts) {
  if (scripts.empty()) throw std::invalid_argument("set_scripts needs at least one script");
  auto state = make_state(std::move(scripts));
  std::lock_guard lock(mutex_);
  states_.at(index) = std::move(state);
}

SmtpServer::PortState SmtpServer::make_state(std::vector<SmtpScript> scripts) {
  PortState state;
  for (auto& script : scripts) {
    // Recipients are looked up lower-cased, so the keys are stored that way once.
    std::map<std::string, SmtpAnswer> by_address;
    for (auto& [name, answer] : script.rcpt_by_address) by_address[ascii::to_lower(name)] = answer;
    script.rcpt_by_address = std::move(by_address);
    state.scripts.push_back(std::make_shared<const SmtpScript>(std::move(script)));
  }
  return state;
}

void SmtpServer::limit_sessions(std::size_t allowed, SmtpScript over_limit) {
  auto script = std::make_shared<const SmtpScript>(std::move(over_limit));
  std::lock_guard lock(mutex_);
  allowed_sessions_ = allowed;
  over_limit_ = std::move(script);
}

SmtpServer::SessionFigures SmtpServer::session_figures() const {
  std::lock_guard lock(mutex_);
  SessionFigures figures = figures_;
  figures.open = open_sessions_;
  return figures;
}

std::shared_ptr<const SmtpScript> SmtpServer::session_began() {
  std::lock_guard lock(mutex_);
  const bool over = over_limit_ && open_sessions_ >= allowed_sessions_;
  ++open_sessions_;
  figures_.most = std::max(figures_.most, open_sessions_);
  if (told_) figures_.most_after_told = std::max(figures_.most_after_told, open_sessions_);
  if (!over) return nullptr;
  ++figures_.over_limit;
  return over_limit_;
}

void SmtpServer::session_ended(bool over_limit) {
  std::lock_guard lock(mutex_);
  --open_sessions_;
  if (over_limit) told_ = true;
}

void SmtpServer::on_connection(std::function<void(std::size_t)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<SmtpConnection> SmtpServer::connections() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::shared_ptr<const SmtpScript> SmtpServer::script_for(std::size_t index) {
  std::lock_guard lock(mutex_);
  auto& state = states_.at(index);
  const auto n = std::min(state.accepted, state.scripts.size() - 1);
  ++state.accepted;
  return state.scripts[n];
}

std::size_t SmtpServer::open_record(std::uint16_t port, TcpConnectionEnds ends) {
  std::lock_guard lock(mutex_);
  records_.push_back(SmtpConnection{port, {}, std::move(ends)});
  return records_.size() - 1;
}

void SmtpServer::record_line(std::size_t record, std::string line) {
  std::lock_guard lock(mutex_);
  records_[record].lines.push_back(std::move(line));
}

}  // namespace morvanta
