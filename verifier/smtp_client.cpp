#include "verifier/smtp_client.h"

#include <algorithm>
#include <array>
#include <string>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#ifdef __linux__
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include "utils/net/net_errors.h"
#include "utils/text/ascii.h"
#include "verifier/socks5_reply.h"
#include "verifier/socks5_request.h"

namespace morvanta {

namespace {

using Clock = std::chrono::steady_clock;

// Octets asked of the socket per read; a reply line may span several reads.
constexpr std::size_t kReadChunk = 4096;

// Failure texts of the reader's bounds, of the command guard and of octets that answer no
// command.
const char* const kUnsafeCommand = "SMTP command holds a control character";
const char* const kOutOfTurn = "SMTP reply out of turn";

// The texts of the two bounds name the parser's own limits.
std::string too_many_lines_text() {
  return "SMTP reply longer than " + std::to_string(SmtpReplyParser::kMaxReplyLines) + " lines";
}

std::string line_too_long_text() {
  return "SMTP reply line longer than " + std::to_string(SmtpReplyParser::kMaxReplyLineLength) +
         " octets";
}

SmtpError host_not_found() { return SmtpError(asio::error_code(asio::error::host_not_found)); }

// Proxy faults of this client's own.
const char* const kProxyOutOfTurn = "Proxy: reply out of turn";
const char* const kProxyCredentialsTooLong =
    "Proxy: the user name or password is longer than 255 octets";
const char* const kProxyClosedBeforeConnect =
    "Proxy: closed the connection before answering CONNECT";
const char* const kProxyNoName = "Proxy: the exchanger's name cannot be sent";
constexpr std::string_view kProxyPrefix = "Proxy: ";

// A CONNECT refusal that stands for the socket error a direct connection would have met,
// so that the exchanger's sessions learn of a refused connection alike (RFC 1928 section 6).
std::error_code connect_reply_code(std::string_view text) {
  if (text == socks_reply_text(0x03)) return asio::error::network_unreachable;
  if (text == socks_reply_text(0x04)) return asio::error::host_unreachable;
  if (text == socks_reply_text(0x05)) return asio::error::connection_refused;
  return {};
}

}  // namespace

SmtpError::SmtpError(const std::error_code& code)
    : std::runtime_error(net_error_text(code)), code_(code) {}

SmtpError::SmtpError(const std::string& text) : std::runtime_error(text) {}

SmtpError::SmtpError(const std::error_code& code, const std::string& text)
    : std::runtime_error(text), code_(code) {}

ProxyError::ProxyError(const std::error_code& code)
    : std::runtime_error(net_error_text(code)), code_(code) {}

ProxyError::ProxyError(const std::string& text) : std::runtime_error(text) {}

ProxyError ProxyError::answered(const std::string& text) {
  ProxyError error(text);
  error.answered_ = true;
  return error;
}

std::string ProxyError::reason() const {
  std::string text = what();
  if (text.starts_with(kProxyPrefix)) text.erase(0, kProxyPrefix.size());
  // "Connection refused" reads "connection refused" after a colon; "TTL" stays.
  if (text.size() > 1 && !(text[1] >= 'A' && text[1] <= 'Z')) text[0] = ascii::to_lower(text[0]);
  return text;
}

// Where one connection of the client leads: an address, or through a proxy a name.
struct SmtpClient::Destination {
  std::string key;  // the sessions' name for it: the address, or the name
  asio::ip::tcp::endpoint endpoint;
  std::string name;  // set: CONNECT by name
};

struct SmtpClient::Impl {
  Impl(const VerifierSettings& s, Clock::time_point d) : settings(s), stage_deadline(d) {}

  const VerifierSettings& settings;
  // No operation runs past it, whatever its own time-out.
  // The stage's deadline, pushed back by the time a connection waited for its place.
  Clock::time_point stage_deadline;
  asio::io_context io;
  asio::ip::tcp::socket socket{io};
  asio::steady_timer timer{io};
  // Octets received but not yet taken into a reply.
  std::string pending;
  SmtpReplyParser parser;
  // The server closed its side first (it sent FIN after the reply to QUIT): this side can
  // close in the ordinary way, and the TIME_WAIT state falls to the server.
  bool server_closed = false;
  // The session's place at its exchanger, given back once the socket is closed, so that
  // this client never counts fewer sessions there than the exchanger does.
  ExchangerSessions::Place place;
  // How long the connections waited for their places, in all.
  Clock::duration place_waits{};

  // Runs one asynchronous operation to completion or until `deadline`, whichever comes
  // first, and returns its error; a deadline is reported as asio::error::timed_out.
  // `initiate` is given the completion handler to start the operation with.
  template <class Initiate>
  asio::error_code run_until(Clock::time_point deadline, Initiate&& initiate,
                             std::size_t* transferred = nullptr) {
    deadline = std::min(deadline, stage_deadline);
    if (Clock::now() >= deadline) return asio::error::timed_out;
    io.restart();
    bool op_done = false;
    bool timer_done = false;
    bool expired = false;
    asio::error_code result;
    timer.expires_at(deadline);
    timer.async_wait([&](const asio::error_code& ec) {
      timer_done = true;
      if (ec) return;  // cancelled because the operation finished first
      expired = true;
      asio::error_code ignored;
      socket.cancel(ignored);
    });
    initiate([&](const asio::error_code& ec, auto... bytes) {
      op_done = true;
      result = ec;
      if constexpr (sizeof...(bytes) > 0) {
        if (transferred != nullptr) *transferred = (bytes, ...);
      }
      timer.cancel();
    });
    // Both handlers must have run before their captured locals go out of scope. The
    // handlers set the flags from inside run_one(), which the check cannot see.
    while (!op_done || !timer_done) io.run_one();  // NOLINT(bugprone-infinite-loop)
    if (expired && result == asio::error::operation_aborted) return asio::error::timed_out;
    return result;
  }

  void read_more(Clock::time_point deadline) {
    std::array<char, kReadChunk> chunk{};
    std::size_t got = 0;
    const auto ec = run_until(
        deadline, [&](auto handler) { socket.async_read_some(asio::buffer(chunk), handler); },
        &got);
    if (ec) throw SmtpError(ec);
    pending.append(chunk.data(), got);
  }

  // The one reader of server replies: the octets go through the parser, which bounds
  // the reply in lines and in octets per line. The deadline covers the whole reply, so a
  // server that trickles octets cannot stretch it. Octets after the reply stay pending.
  SmtpReply read_reply() {
    const auto deadline = Clock::now() + settings.smtp_timeout;
    while (true) {
      pending.erase(0, parser.feed(pending));
      switch (parser.state()) {
        case SmtpReplyParser::State::complete:
          return parser.take();
        case SmtpReplyParser::State::too_many_lines:
          throw SmtpError(too_many_lines_text());
        case SmtpReplyParser::State::line_too_long:
          throw SmtpError(line_too_long_text());
        case SmtpReplyParser::State::incomplete:
          break;
      }
      read_more(deadline);
    }
  }

  // A reply answers a command (RFC 5321 section 4.2), and this client never offers
  // pipelining: octets that are already here before a command is sent answer nothing,
  // and every later reply would be taken for the wrong command's. Looks at what is
  // buffered and at what waits on the socket, without blocking.
  void expect_no_reply_yet() {
    if (!pending.empty()) throw SmtpError(kOutOfTurn);
    asio::error_code ec;
    const std::size_t waiting = socket.available(ec);
    if (ec) throw SmtpError(ec);
    if (waiting > 0) throw SmtpError(kOutOfTurn);
  }

  // After the reply to QUIT the server closes the connection (RFC 5321 section 4.1.1.10)
  // and nothing more is owed. Waits briefly for that close, so that the TIME_WAIT state
  // stays with the server; octets that come first answer no command. A server that
  // keeps the connection open past the wait is left to close(), which resets it.
  void await_server_close() {
    if (!pending.empty()) throw SmtpError(kOutOfTurn);
    const auto wait =
        std::min<Clock::duration>(settings.smtp_timeout, SmtpClient::kServerCloseWait);
    std::array<char, kReadChunk> chunk{};
    std::size_t got = 0;
    const auto ec = run_until(
        Clock::now() + wait,
        [&](auto handler) { socket.async_read_some(asio::buffer(chunk), handler); }, &got);
    if (!ec && got > 0) throw SmtpError(kOutOfTurn);
    // A reset ends the connection as well; only an orderly close lets this side close in
    // the ordinary way.
    server_closed = ec == asio::error::eof;
  }

  void write_octets(std::span<const std::uint8_t> octets) {
    const auto ec = run_until(Clock::now() + settings.smtp_timeout, [&](auto handler) {
      asio::async_write(socket, asio::buffer(octets.data(), octets.size()), handler);
    });
    if (ec) throw SmtpError(ec);
  }

  // Reads until `judge` finds a whole SOCKS5 reply in the octets pending, and takes that
  // reply's octets out; those after it stay pending. Each reply has one smtp_timeout.
  template <class Judge>
  SocksJudgement read_socks(Judge judge) {
    const auto deadline = Clock::now() + settings.smtp_timeout;
    while (true) {
      SocksJudgement judgement = judge(std::span<const std::uint8_t>(
          reinterpret_cast<const std::uint8_t*>(pending.data()), pending.size()));
      if (judgement.kind != SocksJudgement::Kind::incomplete) {
        pending.erase(0, judgement.length);
        return judgement;
      }
      read_more(deadline);
    }
  }

  // Connects the socket to `proxy`, greets it and authenticates (RFC 1928 section 3,
  // RFC 1929); every failure is the proxy's. A deadline of the stage, not of the proxy,
  // stays a timeout of the attempt.
  void open_proxy(const ProxySettings& proxy) {
    try {
      std::vector<std::string> addresses;
      asio::error_code ec;
      asio::ip::make_address(proxy.host, ec);
      if (!ec) {
        addresses.push_back(proxy.host);
      } else {
        // The proxy's own name is this computer's to resolve, whatever the scheme.
        ExchangerAddresses found =
            look_up_exchanger(settings, proxy.host + ".",
                              std::min(Clock::now() + settings.smtp_timeout, stage_deadline));
        if (found.addresses.empty()) throw ProxyError(found.error ? found.error : ec);
        addresses = std::move(found.addresses);
      }
      asio::error_code last = asio::error::host_not_found;
      for (const auto& text : addresses) {
        asio::error_code bad;
        const auto address = asio::ip::make_address(text, bad);
        if (bad) continue;
        close_socket();
        const asio::ip::tcp::endpoint endpoint(address, proxy.port);
        last = run_until(Clock::now() + settings.smtp_timeout,
                         [&](auto handler) { socket.async_connect(endpoint, handler); });
        if (!last) break;
      }
      if (last) throw SmtpError(last);
      const bool password = !proxy.user.empty();
      write_octets(socks_greeting(password));
      const SocksJudgement method =
          read_socks([password](auto octets) { return judge_method_reply(octets, password); });
      if (method.kind != SocksJudgement::Kind::ok) throw ProxyError(method.text);
      if (method.method == SocksMethod::username_password) {
        const auto request = socks_auth_request(proxy.user, proxy.password);
        if (!request) throw ProxyError(kProxyCredentialsTooLong);
        // Nothing may come before the server has seen what it asked for.
        if (!pending.empty()) throw ProxyError(kProxyOutOfTurn);
        write_octets(*request);
        const SocksJudgement auth =
            read_socks([](auto octets) { return judge_auth_reply(octets); });
        if (auth.kind != SocksJudgement::Kind::ok) throw ProxyError(auth.text);
      }
      if (!pending.empty()) throw ProxyError(kProxyOutOfTurn);
    } catch (const SmtpError& error) {
      if (error.code() == asio::error::timed_out && Clock::now() >= stage_deadline) throw;
      if (is_local_resource_failure(error.code())) throw;
      throw error.code() ? ProxyError(error.code()) : ProxyError(error.what());
    }
  }

  // A proxy sends its reply to CONNECT and then, at once, the exchanger's greeting: two
  // small segments in a row, the second of which its Nagle algorithm holds back until this
  // side acknowledges the first, and a delayed acknowledgement (40 ms on Linux) would
  // hold it that long. Asks for acknowledgements without delay until the greeting is in.
  void acknowledge_at_once() noexcept {
#ifdef TCP_QUICKACK
    const int on = 1;
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#endif
  }

  // Asks the proxy to connect to the destination (RFC 1928 section 4) and reads its
  // reply. A failure that the proxy reports for the destination is an SmtpError with the
  // reply's text; its own failure a ProxyError. A silence or a close before the reply is
  // an SmtpError: whether the proxy or the exchanger is at fault is for the caller to
  // find out, by greeting the proxy anew.
  void connect_through(const Destination& destination) {
    std::vector<std::uint8_t> request;
    if (destination.name.empty()) {
      const auto address = destination.endpoint.address();
      request =
          address.is_v4()
              ? socks_connect_request(address.to_v4().to_bytes(), destination.endpoint.port())
              : socks_connect_request(address.to_v6().to_bytes(), destination.endpoint.port());
    } else {
      auto by_name = socks_connect_request(destination.name, destination.endpoint.port());
      if (!by_name) throw SmtpError(kProxyNoName);
      request = std::move(*by_name);
    }
    try {
      write_octets(request);
    } catch (const SmtpError& error) {
      if (is_local_resource_failure(error.code())) throw;
      throw ProxyError(error.code());
    }
    acknowledge_at_once();
    SocksJudgement reply;
    try {
      reply = read_socks([](auto octets) { return judge_connect_reply(octets); });
    } catch (const SmtpError& error) {
      if (is_closed_by_server(error.code())) throw SmtpError(kProxyClosedBeforeConnect);
      throw;
    }
    if (reply.kind == SocksJudgement::Kind::ok) return;
    if (reply.proxy_fault) throw ProxyError::answered(reply.text);
    throw SmtpError(connect_reply_code(reply.text), reply.text);
  }

  void write_line(const std::string& line) {
    const std::string wire = line + "\r\n";
    const auto ec = run_until(Clock::now() + settings.smtp_timeout, [&](auto handler) {
      asio::async_write(socket, asio::buffer(wire), handler);
    });
    if (ec) throw SmtpError(ec);
  }

  // Closes the socket. Unless the server has closed first, the close is abortive
  // (SO_LINGER with a zero timeout sends RST instead of FIN): the side that sends the
  // first FIN holds the TIME_WAIT state for minutes, and thousands of checks toward one
  // exchanger would use up the local ports. Nothing is owed to the server by then: either
  // the reply to QUIT has been read, or the attempt has failed.
  void close() noexcept {
    close_socket();
    place.release();
  }

  // Closes the socket alone, as close() says, keeping the place at the exchanger.
  void close_socket() noexcept {
    asio::error_code ignored;
    if (socket.is_open()) {
      if (server_closed) {
        socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
      } else {
        socket.set_option(asio::socket_base::linger(true, 0), ignored);
      }
      socket.close(ignored);
    }
    pending.clear();
    parser = SmtpReplyParser();
    server_closed = false;
  }
};

SmtpClient::SmtpClient(const VerifierSettings& settings, Clock::time_point deadline) {
  try {
    impl_ = std::make_unique<Impl>(settings, deadline);
  } catch (const std::system_error& error) {
    // The I/O context's own descriptors (epoll, eventfd) could not be made.
    throw SmtpError(error.code());
  }
}

SmtpClient::~SmtpClient() { close(); }

SmtpReply SmtpClient::connect(const std::string& host, std::uint16_t port,
                              ExchangerSessions* sessions, const std::stop_token& stop) {
  const auto deadline =
      std::min(Clock::now() + impl_->settings.smtp_timeout, impl_->stage_deadline);
  return connect(look_up_exchanger(impl_->settings, host, deadline), port, sessions, stop);
}

SmtpReply SmtpClient::connect(const ExchangerAddresses& exchanger, std::uint16_t port,
                              ExchangerSessions* sessions, const std::stop_token& stop) {
  return open(exchanger, port, sessions, stop, nullptr);
}

SmtpReply SmtpClient::connect(const ExchangerAddresses& exchanger, std::uint16_t port,
                              ExchangerSessions* sessions, const std::stop_token& stop,
                              const ProxySettings& proxy) {
  return open(exchanger, port, sessions, stop, &proxy);
}

SmtpReply SmtpClient::open(const ExchangerAddresses& exchanger, std::uint16_t port,
                           ExchangerSessions* sessions, const std::stop_token& stop,
                           const ProxySettings* proxy) {
  close();
  std::vector<Destination> destinations;
  for (const auto& text : exchanger.addresses) {
    asio::error_code ec;
    const auto address = asio::ip::make_address(text, ec);
    if (!ec) destinations.push_back({address.to_string(), {address, port}, {}});
  }
  if (destinations.empty()) {
    throw exchanger.error ? SmtpError(exchanger.error) : host_not_found();
  }
  return open(destinations, sessions, stop, proxy);
}

SmtpReply SmtpClient::connect_by_name(const std::string& host, std::uint16_t port,
                                      ExchangerSessions* sessions, const std::stop_token& stop,
                                      const ProxySettings& proxy) {
  close();
  // The port travels in the endpoint; its address is never used.
  const std::vector<Destination> destinations{{host, {asio::ip::address_v4(), port}, host}};
  return open(destinations, sessions, stop, &proxy);
}

SmtpReply SmtpClient::open(const std::vector<Destination>& destinations,
                           ExchangerSessions* sessions, const std::stop_token& stop,
                           const ProxySettings* proxy) {
  // RFC 5321 section 5.1: try the exchanger's addresses in turn; the last failure stands.
  std::optional<SmtpError> last;
  for (const auto& destination : destinations) {
    impl_->close();
    // The place is taken before the connection: the exchanger counts the session from
    // its first moment, and a check that waits for a place holds no socket.
    if (sessions != nullptr) {
      const auto waited_from = Clock::now();
      impl_->place = sessions->acquire(destination.key, destination.endpoint.port(), stop);
      // A wait for a place is no time of the dialogue's.
      const auto waited = Clock::now() - waited_from;
      impl_->stage_deadline += waited;
      impl_->place_waits += waited;
    }
    try {
      if (proxy != nullptr) {
        impl_->open_proxy(*proxy);
        impl_->connect_through(destination);
      } else {
        const auto ec = impl_->run_until(
            Clock::now() + impl_->settings.smtp_timeout,
            [&](auto handler) { impl_->socket.async_connect(destination.endpoint, handler); });
        if (ec) throw SmtpError(ec);
      }
      impl_->place.connected();
      last.reset();
      break;
    } catch (const SmtpError& error) {
      if (error.code() == asio::error::connection_refused) impl_->place.report(SessionEnd::refused);
      if (error.code() == asio::error::timed_out) impl_->place.unanswered();
      last = error;
    }
  }
  if (last) {
    impl_->close();
    throw *last;
  }
  return impl_->read_reply();
}

void SmtpClient::greet_proxy(const ProxySettings& proxy) {
  close();
  try {
    impl_->open_proxy(proxy);
  } catch (const SmtpError& error) {
    // No stage is under way: a lack on this computer or a deadline is the greeting's.
    close();
    if (error.code()) throw ProxyError(error.code());
    throw ProxyError(error.what());
  }
  close();
}

SmtpReply SmtpClient::command(const std::string& line) {
  if (!is_safe_smtp_text(line)) throw SmtpError(kUnsafeCommand);
  impl_->expect_no_reply_yet();
  impl_->write_line(line);
  return impl_->read_reply();
}

ExchangerSessions::Place& SmtpClient::session() { return impl_->place; }

Clock::duration SmtpClient::place_waits() const { return impl_->place_waits; }

SmtpReply SmtpClient::quit() {
  // From the QUIT on, the server may let the session go at any moment.
  impl_->place.quitting();
  SmtpReply reply = command("quit");
  impl_->await_server_close();
  return reply;
}

void SmtpClient::close() noexcept {
  if (impl_) impl_->close();
}

bool is_safe_smtp_text(std::string_view text) {
  return std::none_of(text.begin(), text.end(),
                      [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

bool is_closed_by_server(const std::error_code& code) {
  return code == asio::error::eof || code == asio::error::connection_reset ||
         code == asio::error::connection_aborted || code == asio::error::broken_pipe;
}

bool is_unanswered_connection(const std::error_code& code) {
  return code == asio::error::timed_out || code == asio::error::connection_refused ||
         code == asio::error::host_unreachable || code == asio::error::network_unreachable;
}

std::optional<std::string> proxy_failure(const VerifierSettings& settings,
                                         const ProxySettings& proxy) noexcept {
  try {
    SmtpClient client(settings);
    client.greet_proxy(proxy);
    return std::nullopt;
  } catch (const ProxyError& error) {
    return error.reason();
  } catch (const SmtpError& error) {
    return ProxyError(error.what()).reason();
  } catch (...) {
    return "SOCKS client failure";
  }
}

}  // namespace morvanta
