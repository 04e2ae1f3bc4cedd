#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "verifier/exchanger_lookup.h"
#include "verifier/exchanger_sessions.h"
#include "verifier/proxy_settings.h"
#include "verifier/settings.h"
#include "verifier/smtp_reply_parser.h"

namespace morvanta {

// A failure of one SMTP connection: a socket error, a deadline, or a reply that breaks the
// reader's bounds. what() is the text that the user sees inside "Valid Domain (SMTP Error:
// ...)", the program's own English whatever the locale (net_error_text); a deadline has
// the code asio::error::timed_out.
class SmtpError : public std::runtime_error {
 public:
  explicit SmtpError(const std::error_code& code);
  explicit SmtpError(const std::string& text);
  // A failure with its own text that stands for a socket error: a destination that a
  // proxy could not reach ("Proxy: connection refused").
  SmtpError(const std::error_code& code, const std::string& text);

  // Returns the socket error behind this failure; empty for protocol faults.
  [[nodiscard]] std::error_code code() const { return code_; }

 private:
  std::error_code code_;
};

// A failure of the SOCKS5 proxy itself, which says nothing about the exchanger nor the
// address: the proxy could not be reached or failed during the handshake, refused the
// credentials, failed on its own part ("general SOCKS server failure", a command or
// address type it does not serve), or sent octets that are no SOCKS5 reply. what() is
// "Proxy: ..." or the socket's text (net_error_text).
class ProxyError : public std::runtime_error {
 public:
  explicit ProxyError(const std::error_code& code);
  explicit ProxyError(const std::string& text);
  // A failure that the proxy reported for its own part of CONNECT after it greeted and
  // accepted the credentials: it is up, but cannot serve this destination.
  static ProxyError answered(const std::string& text);

  // Returns true for a failure made by answered().
  [[nodiscard]] bool proxy_answered() const { return answered_; }

  // Returns the socket error behind this failure; empty for protocol faults.
  [[nodiscard]] std::error_code code() const { return code_; }

  // Returns what() without its "Proxy: " and with a lower-case first letter, to follow
  // "proxy HOST:PORT: " in a message: "the user name or password was refused".
  [[nodiscard]] std::string reason() const;

 private:
  std::error_code code_;
  bool answered_ = false;
};

// One SMTP connection to a mail exchanger, with an I/O context of its own and a deadline
// on every operation. Not thread-safe: one client belongs to one thread. `settings` must
// outlive the client; its smtp_timeout bounds each connection attempt, each whole reply
// and each command written, and no operation runs past the client's deadline (the SMTP
// stage's budget).
//
// Every reply must answer the command just sent: octets that arrive before a command is
// written, or after the reply to QUIT, fail the connection with "SMTP reply out of turn".
// The connection is closed without leaving TIME_WAIT on this side: after the server's own
// close when it comes within kServerCloseWait of the reply to QUIT, abortively otherwise.
class SmtpClient {
 public:
  // How long quit() waits for the server to close after its reply, at most (and never
  // longer than smtp_timeout). A server that keeps to RFC 5321 closes at once.
  static constexpr std::chrono::milliseconds kServerCloseWait{1000};

  // Throws SmtpError when the client's I/O context cannot be made (no descriptors).
  explicit SmtpClient(const VerifierSettings& settings,
                      std::chrono::steady_clock::time_point deadline =
                          std::chrono::steady_clock::time_point::max());
  ~SmtpClient();
  SmtpClient(const SmtpClient&) = delete;
  SmtpClient& operator=(const SmtpClient&) = delete;

  // Connects to the exchanger's addresses one after another on `port` and returns the
  // greeting. With `sessions`, each address first waits for a place of its own at that
  // exchanger (ExchangerSessions::acquire), holding no socket meanwhile, and the
  // connection keeps the place until close(); a refused connection is told to the
  // sessions. Throws VerificationCancelled when `stop` ends such a wait, and SmtpError:
  // the lookup's error when there is no address ("Host not found (authoritative)" for the
  // null MX "." or a name without addresses), the last address's failure, or a failure of
  // reading the greeting.
  SmtpReply connect(const ExchangerAddresses& exchanger, std::uint16_t port,
                    ExchangerSessions* sessions = nullptr, const std::stop_token& stop = {});
  // The same after looking `host` (absolute, with its trailing dot) up within one
  // smtp_timeout (look_up_exchanger).
  SmtpReply connect(const std::string& host, std::uint16_t port,
                    ExchangerSessions* sessions = nullptr, const std::stop_token& stop = {});

  // Connects as connect() does, each address through `proxy` (RFC 1928): a connection to
  // the proxy, its greeting and authentication, then CONNECT to the address. A failure
  // that the proxy reports for the address ("Proxy: connection refused", "Proxy: host
  // unreachable") is that address's failure, as a refusal is without a proxy; throws
  // ProxyError at once for a failure of the proxy itself.
  SmtpReply connect(const ExchangerAddresses& exchanger, std::uint16_t port,
                    ExchangerSessions* sessions, const std::stop_token& stop,
                    const ProxySettings& proxy);
  // The same with CONNECT to the name `host` (address type 3; its trailing dot not sent),
  // which the proxy resolves (socks5h); the sessions count the name as the address.
  SmtpReply connect_by_name(const std::string& host, std::uint16_t port,
                            ExchangerSessions* sessions, const std::stop_token& stop,
                            const ProxySettings& proxy);

  // Connects to `proxy`, greets it and authenticates as connect() does, then closes.
  // Throws ProxyError when the proxy cannot be reached or refuses.
  void greet_proxy(const ProxySettings& proxy);

  // Returns the place of the connection's session at its exchanger, to tell how the
  // session ends (ExchangerSessions::Place::report); an empty place without sessions or
  // without a connection.
  ExchangerSessions::Place& session();
  // Returns how long the connections of this client have waited for their places at the
  // exchanger, in all: time that the stage's budget does not pay for.
  [[nodiscard]] std::chrono::steady_clock::duration place_waits() const;

  // Sends `line` followed by CR LF and returns the server's reply. Throws SmtpError when
  // the line holds a control character (nothing is sent then), when octets from the
  // server are already waiting (they answer no command; nothing is sent then either), or
  // when the exchange fails.
  SmtpReply command(const std::string& line);

  // Sends QUIT, reads its reply and waits for the server to close (at most
  // kServerCloseWait); returns the reply. Throws SmtpError as command() does, and when
  // octets follow the reply before the server's close.
  SmtpReply quit();

  // Closes the connection, abortively unless the server closed first, and then gives its
  // place at the exchanger back; never fails.
  void close() noexcept;

 private:
  struct Impl;
  struct Destination;
  SmtpReply open(const ExchangerAddresses& exchanger, std::uint16_t port,
                 ExchangerSessions* sessions, const std::stop_token& stop,
                 const ProxySettings* proxy);
  SmtpReply open(const std::vector<Destination>& destinations, ExchangerSessions* sessions,
                 const std::stop_token& stop, const ProxySettings* proxy);
  std::unique_ptr<Impl> impl_;
};

// Returns nothing when `proxy` can be reached, greets and accepts the credentials within
// settings.smtp_timeout for each step (SmtpClient::greet_proxy), else the reason
// (ProxyError::reason): "the user name or password was refused". Never throws.
std::optional<std::string> proxy_failure(const VerifierSettings& settings,
                                         const ProxySettings& proxy) noexcept;

// Returns true when `text` holds no control character (below 0x20, or 0x7F), so it cannot
// end a command line early or smuggle a second command onto the wire.
bool is_safe_smtp_text(std::string_view text);

// Returns true when `code` says that nothing answered on a port: the connection or a reply
// timed out, the connection was refused, or no route led to the host. A firewall that
// blocks outgoing mail connections gives these and nothing else.
bool is_unanswered_connection(const std::error_code& code);

// Returns true when `code` says that the server closed or reset the connection.
bool is_closed_by_server(const std::error_code& code);

}  // namespace morvanta
