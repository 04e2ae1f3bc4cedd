#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/tcp_states.h"

namespace morvanta {

// A scripted SMTP server on loopback for tests: several listening ports that the OS picks,
// each following a script of answers, on one thread of its own. It records every line it
// receives, per connection, so tests can check the exact wire text.
//
//   SmtpScript script;                                   // 220, then 250 to everything
//   script.rcpt = SmtpAnswer::reply(550, "no such user");
//   script.rcpt_by_address["anna@example.test"] = SmtpAnswer::reply(250);
//   SmtpServer server({script, SmtpScript::silent_port()});
//   settings.smtp_ports = server.ports();
//   settings.exchanger_hosts["mx.example.test."] = server.addresses();

// One answer of the server: what it sends at one step of the dialogue, and how.
struct SmtpAnswer {
  std::string text;                       // octets sent as they are, CR LF included
  std::chrono::milliseconds delay{0};     // waited before the first octet
  std::chrono::milliseconds byte_gap{0};  // when > 0, text goes out one octet at a time
  bool repeat = false;                    // text is sent again and again, without end
  bool close = false;                     // the connection is closed after text
  bool reset = false;                     // the connection is reset (RST) after text
  bool silent = false;                    // nothing is sent; the connection stays open
  std::vector<SmtpAnswer> sequel;         // answers sent after text, before any close

  // "CODE text" CR LF.
  static SmtpAnswer reply(int code, const std::string& text = "ok");
  // Each line followed by CR LF, e.g. {"250-first", "250 last"}.
  static SmtpAnswer lines(const std::vector<std::string>& lines);
  // Octets sent exactly as given.
  static SmtpAnswer raw(std::string octets);
  // Closes the connection without a word.
  static SmtpAnswer hang_up();
  // Resets the connection without a word: an abortive close, so the peer reads a reset.
  static SmtpAnswer reset_connection();
  // Sends nothing and leaves the connection open, as an implicit-TLS port does.
  static SmtpAnswer silence();

  // Copies of this answer: sent after `d`; sent one octet every `gap`; repeated without
  // end; followed by closing the connection.
  [[nodiscard]] SmtpAnswer after(std::chrono::milliseconds d) const;
  [[nodiscard]] SmtpAnswer trickled(std::chrono::milliseconds gap) const;
  [[nodiscard]] SmtpAnswer forever() const;
  [[nodiscard]] SmtpAnswer then_close() const;
  // A copy of this answer with `next` sent after it, unasked, as a server that speaks out
  // of turn does (e.g. a second reply a little after the greeting).
  [[nodiscard]] SmtpAnswer followed_by(SmtpAnswer next) const;
};

// How one port answers a connection: the greeting, then one answer per command by its verb
// (compared without regard to case). After answering quit the server closes.
struct SmtpScript {
  SmtpAnswer greeting = SmtpAnswer::reply(220, "loopback ESMTP ready");
  SmtpAnswer helo = SmtpAnswer::reply(250, "loopback");
  SmtpAnswer mail = SmtpAnswer::reply(250);
  SmtpAnswer rcpt = SmtpAnswer::reply(250);
  SmtpAnswer quit = SmtpAnswer::reply(221, "bye");
  SmtpAnswer other = SmtpAnswer::reply(500, "unrecognised command");
  // The answer to RCPT per recipient (the text between < and >, without regard to case);
  // recipients not listed get `rcpt`.
  std::map<std::string, SmtpAnswer> rcpt_by_address;
  // The port is bound but never listens, so every connection to it is refused. Honoured
  // only in the scripts given to the constructor.
  bool refuse = false;

  // A script whose greeting is `code`, e.g. 554 or 421.
  static SmtpScript greeting_code(int code);
  // A copy of this script whose every answer comes after `delay`, as from a distant server.
  [[nodiscard]] SmtpScript slowed(std::chrono::milliseconds delay) const;
  // A port that accepts and never speaks.
  static SmtpScript silent_port();
  // A port that refuses every connection.
  static SmtpScript refusing_port();
};

// What the server received on one connection.
struct SmtpConnection {
  std::uint16_t port = 0;
  std::vector<std::string> lines;  // each without its CR LF, in the order received
  // The two ends as the server saw them when it accepted; both empty when the client had
  // already reset the connection by then.
  TcpConnectionEnds ends;
};

class SmtpServer {
 public:
  // The port number asked for is in use at the address asked for.
  struct PortTaken : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  // Which loopback addresses listen. With a single family, the other family's address
  // is bound to the same port without listening, so connections there are refused.
  enum class Family { both, ipv4_only, ipv6_only };

  // Opens one port per script (index i follows scripts[i]) and starts serving.
  // Throws std::runtime_error when the ports cannot be opened.
  explicit SmtpServer(std::vector<SmtpScript> scripts, Family family = Family::both);
  // Opens scripts[i] on the IPv4 loopback `address` (such as "127.0.0.2") at ports[i], so
  // that servers behind different exchanger addresses can share one port list. Throws
  // PortTaken when a port is in use there (by another program's socket, or on Windows by a
  // connection of an earlier server in TIME_WAIT), std::runtime_error when a port cannot be
  // opened for another reason.
  SmtpServer(std::vector<SmtpScript> scripts, const std::string& address,
             const std::vector<std::uint16_t>& ports);
  // Stops serving and closes every socket; waits for the server thread.
  ~SmtpServer();
  SmtpServer(const SmtpServer&) = delete;
  SmtpServer& operator=(const SmtpServer&) = delete;

  // Returns the port numbers, in the order of the scripts.
  std::vector<std::uint16_t> ports() const { return ports_; }
  // Returns the listening loopback addresses ("127.0.0.1" and/or "::1"), for
  // VerifierSettings::exchanger_hosts.
  std::vector<std::string> addresses() const;

  // From now on, the n-th connection (counting from 0) to port `index` follows
  // scripts[n], and every later one the last script. Does not change `refuse`.
  void set_scripts(std::size_t index, std::vector<SmtpScript> scripts);
  // `hook` is called on the server thread for each accepted connection, with the port's
  // index, before the greeting is sent.
  void on_connection(std::function<void(std::size_t)> hook);

  // From now on, a connection that finds `allowed` sessions open already (on any port of
  // this server) follows `over_limit` instead of its port's script, as an exchanger that
  // limits the sessions of one client does ("421 4.7.0 Too many concurrent SMTP
  // connections"). A session counts from its accept until its connection is gone.
  void limit_sessions(std::size_t allowed, SmtpScript over_limit);
  // What the server saw of its sessions so far.
  struct SessionFigures {
    std::size_t open = 0;        // open now
    std::size_t most = 0;        // the most open at once, over-limit ones included
    std::size_t over_limit = 0;  // sessions that found the limit reached
    // The most open at once as sessions were accepted after the first over-limit session
    // had ended: what the client did once it had been told.
    std::size_t most_after_told = 0;
  };
  SessionFigures session_figures() const;

  // Returns what every connection so far received, in the order they were accepted.
  std::vector<SmtpConnection> connections() const;

 private:
  struct Impl;
  struct PortState {
    std::vector<std::shared_ptr<const SmtpScript>> scripts;
    std::size_t accepted = 0;
  };
  static PortState make_state(std::vector<SmtpScript> scripts);
  std::shared_ptr<const SmtpScript> script_for(std::size_t index);
  // Counts a session in; returns the over-limit script when the limit is reached, else null.
  std::shared_ptr<const SmtpScript> session_began();
  void session_ended(bool over_limit);
  std::size_t open_record(std::uint16_t port, TcpConnectionEnds ends);
  void record_line(std::size_t record, std::string line);

  void start_serving(const std::vector<SmtpScript>& scripts);

  Family family_;
  std::string address_;  // the one address of the second constructor; empty otherwise
  std::vector<std::uint16_t> ports_;
  mutable std::mutex mutex_;
  std::vector<PortState> states_;
  std::vector<SmtpConnection> records_;
  std::function<void(std::size_t)> hook_;
  // The sessions open now, the limit (0: none) and its script, and the figures.
  std::size_t open_sessions_ = 0;
  std::size_t allowed_sessions_ = 0;
  std::shared_ptr<const SmtpScript> over_limit_;
  bool told_ = false;
  SessionFigures figures_;
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
};

}  // namespace morvanta
