#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace morvanta {

// Response codes of RFC 1035 section 4.1.1. NoError with no records is "no data".
enum class Rcode : std::uint8_t {
  NoError = 0,
  FormErr = 1,
  ServFail = 2,
  NxDomain = 3,
  NotImp = 4,
  Refused = 5,
};

// A scripted DNS server on one loopback address ("127.0.0.1" by default, or "::1"),
// answering over UDP and TCP on the same port, which the OS picks. It runs on its own
// thread from construction to destruction.
//
// Each name (matched without regard to case and without its trailing dot) gets one
// behaviour; a name without one is answered NXDOMAIN. A query for another type than MX
// of a name scripted with MX records gets an empty NOERROR answer. A UDP answer larger
// than 512 octets is truncated (TC set), as RFC 1035 section 4.2.1 asks. Behaviours may
// be changed while the server runs.
//
//   DnsServer dns;
//   dns.set_mx("example.test", {{10, "mx.example.test"}});
//   dns.set_rcode("gone.test", Rcode::NxDomain);
//   settings.resolvers = {{"127.0.0.1", dns.port()}};
//
// For answers that no well-behaved server gives, set_reply composes a reply field by
// field (any RCODE, QR clear, TC set, records of any owner) and set_raw sends octets that
// a test builds itself.
class DnsServer {
 public:
  // One MX record; an empty exchange or "." is the root (the null MX of RFC 7505).
  struct Mx {
    std::uint16_t preference = 0;
    std::string exchange;
  };
  enum class Transport { Udp, Tcp };

  // One record of a composed answer (RFC 1035 section 4.1.3), of class IN.
  struct Record {
    std::string owner;  // empty: the question's name, written as a pointer to it
    std::uint16_t type = 0;
    std::vector<std::uint8_t> rdata;  // written as given

    // An MX record (RFC 1035 section 3.3.9) with an uncompressed exchange name.
    static Record mx(std::string owner, std::uint16_t preference, const std::string& exchange);
    // A CNAME record (RFC 1035 section 3.3.1).
    static Record cname(std::string owner, const std::string& target);
    // An A record (RFC 1035 section 3.4.1).
    static Record a(std::string owner, std::array<std::uint8_t, 4> address);
  };
  // A reply composed field by field. A UDP reply over 512 octets is truncated as usual.
  struct Reply {
    std::uint8_t rcode = 0;  // any value of the four-bit field of RFC 1035 section 4.1.1
    bool qr = true;          // false: the QR bit is clear, as in a query
    bool truncated = false;  // TC set, over UDP and TCP alike, with the records all the same
    std::vector<Record> answers;
  };
  // What a raw script is given: the query's id and its question section as received.
  struct Query {
    std::uint16_t id = 0;
    std::vector<std::uint8_t> question;
    Transport transport = Transport::Udp;
  };
  // Returns the octets to send, or nothing for no reply: one datagram over UDP. Over TCP
  // the octets go out as they are, so the script writes the two-octet length prefix of
  // RFC 1035 section 4.2.2 itself (see tcp_frame), or a wrong one.
  using RawScript = std::function<std::vector<std::uint8_t>(const Query& query)>;
  // Returns `message` behind its TCP length prefix.
  static std::vector<std::uint8_t> tcp_frame(const std::vector<std::uint8_t>& message);
  // Called on the server's thread for every parsed query, before it is answered.
  using QueryHook = std::function<void(const std::string& name, Transport transport)>;

  // Listens on `address` at `port`, or at a port the OS picks when `port` is 0. Throws
  // std::runtime_error when the address cannot be bound.
  explicit DnsServer(const std::string& address = "127.0.0.1", std::uint16_t port = 0);
  ~DnsServer();
  DnsServer(const DnsServer&) = delete;
  DnsServer& operator=(const DnsServer&) = delete;

  // The address and the port (the same for UDP and TCP) the server answers on.
  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }

  // Answers MX queries for `name` with these records, in this order.
  void set_mx(const std::string& name, std::vector<Mx> records);
  // Answers with this response code and no records (NoError is "no data").
  void set_rcode(const std::string& name, Rcode rcode);
  // Answers with a single CNAME record pointing at `target` and no MX record.
  void set_cname(const std::string& name, const std::string& target);
  // Never answers, over either transport.
  void set_silent(const std::string& name);
  // Answers over UDP with TC set and no records, and with `records` over TCP.
  void set_truncated(const std::string& name, std::vector<Mx> records);
  // Answers with this composed reply, whatever the query's type.
  void set_reply(const std::string& name, Reply reply);
  // Answers with the octets that `script` returns.
  void set_raw(const std::string& name, RawScript raw);
  // Sends every reply, over either transport, `delay` after its query came (zero: at once),
  // as a resolver that must first ask slow authoritative servers does.
  void set_reply_delay(std::chrono::milliseconds delay);
  // Installs (or, with an empty hook, removes) the hook called for every query.
  void set_on_query(QueryHook hook);

  // Counts of queries received for `name`, in total and per transport.
  int queries(const std::string& name) const;
  int udp_queries(const std::string& name) const;
  int tcp_queries(const std::string& name) const;
  // All queries received, for any name.
  int total_queries() const;

 private:
  enum class Kind { Records, Rcode, Cname, Silent, Truncated, Composed, Raw };
  struct Script {
    Kind kind = Kind::Rcode;
    std::vector<Mx> records;
    Rcode rcode = Rcode::NxDomain;
    std::string target;
    Reply reply;
    RawScript raw;
  };
  // What goes back for one query: nothing, a message (framed over TCP), or raw octets.
  struct Outgoing {
    std::vector<std::uint8_t> bytes;
    bool raw = false;
  };
  struct Counts {
    int udp = 0;
    int tcp = 0;
  };
  struct Impl;  // the sockets and the I/O context that serves them

  void set_script(const std::string& name, Script script);
  std::chrono::milliseconds reply_delay() const;
  // Returns the reply to one query; empty octets for no reply.
  Outgoing answer(const std::uint8_t* data, std::size_t size, Transport transport);

  std::string host_;
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  std::map<std::string, Script> scripts_;
  std::map<std::string, Counts> counts_;
  int total_ = 0;
  QueryHook hook_;
  std::atomic<std::chrono::milliseconds::rep> reply_delay_ms_ = 0;

  std::unique_ptr<Impl> impl_;
  std::thread thread_;
};

}  // namespace morvanta
