#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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
class DnsServer {
 public:
  // One MX record; an empty exchange or "." is the root (the null MX of RFC 7505).
  struct Mx {
    std::uint16_t preference = 0;
    std::string exchange;
  };
  enum class Transport { Udp, Tcp };
  // Called on the server's thread for every parsed query, before it is answered.
  using QueryHook = std::function<void(const std::string& name, Transport transport)>;

  // Throws std::runtime_error when the address cannot be bound.
  explicit DnsServer(const std::string& address = "127.0.0.1");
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
  // Installs (or, with an empty hook, removes) the hook called for every query.
  void set_on_query(QueryHook hook);

  // Counts of queries received for `name`, in total and per transport.
  int queries(const std::string& name) const;
  int udp_queries(const std::string& name) const;
  int tcp_queries(const std::string& name) const;
  // All queries received, for any name.
  int total_queries() const;

 private:
  enum class Kind { Records, Rcode, Cname, Silent, Truncated };
  struct Script {
    Kind kind = Kind::Rcode;
    std::vector<Mx> records;
    Rcode rcode = Rcode::NxDomain;
    std::string target;
  };
  struct Counts {
    int udp = 0;
    int tcp = 0;
  };
  // Owns one descriptor.
  class Fd {
   public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

   private:
    int fd_ = -1;
  };
  struct Connection {
    Fd fd;
    std::vector<std::uint8_t> buffer;
  };

  void set_script(const std::string& name, Script script);
  void serve();
  // Returns the reply to one query, or an empty buffer for no reply.
  std::vector<std::uint8_t> answer(const std::uint8_t* data, std::size_t size, Transport transport);
  void handle_udp();
  void accept_tcp();
  // Returns false when the connection is finished and should be dropped.
  bool handle_tcp(Connection& connection);
  void bind_sockets();

  std::string host_;
  Fd udp_;
  Fd tcp_;
  Fd wake_read_;
  Fd wake_write_;
  std::uint16_t port_ = 0;
  std::vector<Connection> connections_;  // only touched by the server's thread

  mutable std::mutex mutex_;
  std::map<std::string, Script> scripts_;
  std::map<std::string, Counts> counts_;
  int total_ = 0;
  QueryHook hook_;

  std::thread thread_;
};
