/*
 * Runs a scripted DNS server for tests that answers UDP and TCP on one address under a single port
 * number. The constructor binds both sockets, queues the first receive and accept, and only then
 * starts the one thread that runs the I/O context. Both transports pass a received message to
 * answer(), which parses it, counts it, calls the hook, copies the script for the name and builds
 * the reply bytes. Scripts, counters and the hook are shared between the test's threads and the
 * server's thread under mutex_. The sockets and the connection count are touched by the server's
 * thread alone once it runs.
 */
#include "support/dns_server.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "utils/text/ascii.h"

namespace morvanta {

namespace {

constexpr std::uint16_t kTypeA = 1;      // RFC 1035 section 3.2.2
constexpr std::uint16_t kTypeCname = 5;  // RFC 1035 section 3.2.2
constexpr std::uint16_t kTypeMx = 15;    // RFC 1035 section 3.2.2
constexpr std::uint16_t kTypeAny = 255;  // RFC 1035 section 3.2.3
constexpr std::uint16_t kClassIn = 1;    // RFC 1035 section 3.2.4
constexpr std::uint32_t kTtl = 300;
constexpr std::size_t kHeaderSize = 12;    // RFC 1035 section 4.1.1
constexpr std::size_t kMaxUdpReply = 512;  // RFC 1035 section 4.2.1, without EDNS
constexpr std::size_t kMaxName = 255;      // RFC 1035 section 3.1
constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kMaxMessage = 65535;  // the 16-bit TCP length prefix
// At this many open TCP connections accept_next() still accepts a new one but drops it at once,
// which closes it.
constexpr std::size_t kMaxConnections = 256;
// Applies only when the OS picks the port; a fixed port gets one attempt.
constexpr int kBindAttempts = 20;
constexpr std::size_t kTcpLengthSize = 2;  // RFC 1035 section 4.2.2

using asio::ip::tcp;
using asio::ip::udp;

// Header flag bits, RFC 1035 section 4.1.1.
constexpr std::uint16_t kFlagQr = 0x8000;
constexpr std::uint16_t kFlagAa = 0x0400;
constexpr std::uint16_t kFlagTc = 0x0200;
constexpr std::uint16_t kFlagRd = 0x0100;
constexpr std::uint16_t kFlagRa = 0x0080;

// Gives scripts, counters and queries one spelling of a name: "OK.Example." and "ok.example" share
// a key. One trailing dot is removed, not several.
std::string normalise(std::string name) {
  if (!name.empty() && name.back() == '.') name.pop_back();
  return ascii::to_lower(name);
}

// The one reader of incoming messages: every read is checked against the end.
class WireReader {
 public:
  // Keeps the pointer without copying, so the message must outlive the reader.
  WireReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // Big-endian: the octets 0x01 0x2C give 300. The subtraction cannot wrap, because offset_ never
  // passes size_. On failure neither `out` nor the offset changes.
  bool u16(std::uint16_t& out) {
    if (size_ - offset_ < 2) return false;
    out = static_cast<std::uint16_t>((data_[offset_] << 8) | data_[offset_ + 1]);
    offset_ += 2;
    return true;
  }

  // Reads an uncompressed name (RFC 1035 section 3.1); a query's only name is never
  // compressed, so a pointer is refused like any other malformed input.
  bool name(std::string& out) {
    // On failure `out` may hold the labels read so far and the offset has moved, so a caller must
    // give up on the message.
    out.clear();
    std::size_t wire_length = 0;
    while (true) {
      if (offset_ >= size_) return false;
      const std::size_t length = data_[offset_++];
      ++wire_length;
      if (length == 0) return true;
      // A compression pointer has its top two bits set, so its first octet is at least 192 and
      // fails the same test as an overlong label.
      if (length > kMaxLabel || size_ - offset_ < length) return false;
      // The length counts the length octets as well as the text: "ok.example" has used 3 + 8 = 11
      // octets before its closing zero.
      wire_length += length;
      if (wire_length > kMaxName) return false;
      if (!out.empty()) out += '.';
      out.append(reinterpret_cast<const char*>(data_ + offset_), length);
      offset_ += length;
    }
  }

  // After the question has been read this is the offset just past it, which answer() uses to copy
  // the question into the reply.
  [[nodiscard]] std::size_t offset() const { return offset_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

// Builds a message by appending in network byte order; only patch_u16() goes back, for a length
// not known until the data after it is written.
class WireWriter {
 public:
  void u16(std::uint16_t value) {
    bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes_.push_back(static_cast<std::uint8_t>(value & 0xff));
  }
  void u32(std::uint32_t value) {
    u16(static_cast<std::uint16_t>(value >> 16));
    u16(static_cast<std::uint16_t>(value & 0xffff));
  }
  void raw(const std::uint8_t* data, std::size_t size) {
    bytes_.insert(bytes_.end(), data, data + size);
  }
  // Writes a name as labels (RFC 1035 section 3.1); "" and "." are the root.
  void name(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size()) {
      auto dot = text.find('.', start);
      if (dot == std::string::npos) dot = text.size();
      // A label longer than 63 octets is cut, since its length octet could otherwise be read as a
      // pointer. An empty label writes nothing, so "a..b" and "a.b." come out without a stray zero
      // that would end the name early.
      const auto length = std::min(dot - start, kMaxLabel);
      if (length > 0) {
        bytes_.push_back(static_cast<std::uint8_t>(length));
        raw(reinterpret_cast<const std::uint8_t*>(text.data() + start), length);
      }
      // For the last label `dot` is the text's size, so `start` lands past the end and the loop
      // stops.
      start = dot + 1;
    }
    bytes_.push_back(0);
  }
  [[nodiscard]] std::size_t size() const { return bytes_.size(); }
  // Both octets must already have been written; this overwrites and never extends.
  void patch_u16(std::size_t at, std::uint16_t value) {
    bytes_[at] = static_cast<std::uint8_t>(value >> 8);
    bytes_[at + 1] = static_cast<std::uint8_t>(value & 0xff);
  }
  // Moves the bytes out, so it has to be the last use of the writer.
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// A header (RFC 1035 section 4.1.1) for a reply to query `id` with `flags`; `rcode` may
// be any value of the four-bit field.
void write_header(WireWriter& out, std::uint16_t id, std::uint16_t query_flags, bool truncated,
                  std::uint8_t rcode, std::uint16_t qdcount, std::uint16_t ancount,
                  bool response = true) {
  // A query with flags 0x0100 (RD alone) answered with rcode 3 gets 0x0400 | 0x0080 | 0x8000 |
  // 0x0100 | 3 = 0x8583. With `response` false QR stays clear and the reply looks like a query.
  std::uint16_t flags = kFlagAa | kFlagRa;
  if (response) flags |= kFlagQr;
  flags |= query_flags & 0x7800;  // the opcode
  flags |= query_flags & kFlagRd;
  if (truncated) flags |= kFlagTc;
  flags |= rcode & 0x0f;
  out.u16(id);
  out.u16(flags);
  out.u16(qdcount);
  out.u16(ancount);
  // The authority and additional counts are zero, as nothing here writes records for those
  // sections.
  out.u16(0);
  out.u16(0);
}

void write_header(WireWriter& out, std::uint16_t id, std::uint16_t query_flags, bool truncated,
                  Rcode rcode, std::uint16_t qdcount, std::uint16_t ancount) {
  write_header(out, id, query_flags, truncated, static_cast<std::uint8_t>(rcode), qdcount, ancount);
}

// One resource record (RFC 1035 section 4.1.3) whose owner is `owner`, or the question's
// name when that is empty, written as a pointer to offset 12 (section 4.1.4).
template <class Rdata>
void write_record(WireWriter& out, std::uint16_t type, Rdata&& rdata,
                  const std::string& owner = {}) {
  if (owner.empty()) {
    // This is 0xC00C. It is right only because replies with records put the question, and so its
    // name, directly after the 12-octet header.
    out.u16(0xC000 | kHeaderSize);
  } else {
    out.name(owner);
  }
  out.u16(type);
  out.u16(kClassIn);
  out.u32(kTtl);
  // The data's length is unknown until `rdata` has run, so a zero holds its place and is patched
  // afterwards. An MX record with "mx.ok.example" has 2 + 15 = 17 octets.
  const auto length_at = out.size();
  out.u16(0);
  const auto start = out.size();
  rdata(out);
  out.patch_u16(length_at, static_cast<std::uint16_t>(out.size() - start));
}

std::vector<std::uint8_t> name_octets(const std::string& name) {
  WireWriter out;
  out.name(name);
  return out.take();
}

}  // namespace

// The data is encoded here, once, and answer() later copies it unchanged. Names in it are written
// in full, so it does not depend on where in the message the record lands.
DnsServer::Record DnsServer::Record::mx(std::string owner, std::uint16_t preference,
                                        const std::string& exchange) {
  WireWriter rdata;
  rdata.u16(preference);
  rdata.name(exchange);
  return Record{std::move(owner), kTypeMx, rdata.take()};
}

DnsServer::Record DnsServer::Record::cname(std::string owner, const std::string& target) {
  return Record{std::move(owner), kTypeCname, name_octets(target)};
}

DnsServer::Record DnsServer::Record::a(std::string owner, std::array<std::uint8_t, 4> address) {
  return Record{std::move(owner), kTypeA, {address.begin(), address.end()}};
}

// A message of 300 octets gets the prefix 0x01 0x2C. The size must fit 16 bits; answer() keeps the
// replies it composes within that.
std::vector<std::uint8_t> DnsServer::tcp_frame(const std::vector<std::uint8_t>& message) {
  std::vector<std::uint8_t> framed = {static_cast<std::uint8_t>(message.size() >> 8),
                                      static_cast<std::uint8_t>(message.size() & 0xff)};
  framed.insert(framed.end(), message.begin(), message.end());
  return framed;
}

// The network side of the server. Its coroutines and handlers run on the one thread that runs
// `io`, so they use the sockets and the connection count without a lock.
struct DnsServer::Impl {
  // Declared first so that it is destroyed last, after the sockets that use it.
  asio::io_context io;
  udp::socket datagram_socket{io};
  tcp::acceptor tcp_acceptor{io};
  std::size_t connections = 0;  // only touched by the server's thread

  // TCP takes a port the OS picks; UDP then binds the same number, which may be taken by
  // someone else's UDP socket, so a few fresh ports are tried. A fixed port is tried once.
  void bind(const asio::ip::address& address, std::uint16_t fixed_port) {
    const int attempts = fixed_port == 0 ? kBindAttempts : 1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
      tcp::acceptor acceptor(io);
      const tcp::endpoint endpoint(address, fixed_port);
      asio::error_code error;
      acceptor.open(endpoint.protocol(), error);
      // Keeps an IPv6 socket from taking IPv4 traffic on the same port as well.
      if (!error && address.is_v6()) acceptor.set_option(asio::ip::v6_only(true), error);
      if (!error) acceptor.bind(endpoint, error);
      if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
      // A TCP failure ends the search at once; only a failed UDP socket leads to another attempt.
      if (error) throw std::runtime_error("cannot listen on " + address.to_string());
      // Read back from the socket, because with a fixed port of 0 the number is the OS's choice.
      const auto port = acceptor.local_endpoint().port();

      udp::socket datagrams(io);
      const udp::endpoint udp_endpoint(address, port);
      datagrams.open(udp_endpoint.protocol(), error);
      if (!error && address.is_v6()) datagrams.set_option(asio::ip::v6_only(true), error);
      if (!error) datagrams.bind(udp_endpoint, error);
      if (!error) {
        // The members are set only when both sockets are bound. After a failure the local ones
        // close at the end of the pass, which frees the TCP port again.
        tcp_acceptor = std::move(acceptor);
        datagram_socket = std::move(datagrams);
        return;
      }
    }
    throw std::runtime_error("no common UDP and TCP port on " + address.to_string());
  }

  static asio::awaitable<void> serve_udp(DnsServer* server) {
    auto& socket = server->impl_->datagram_socket;
    // Reused for each datagram, which works because the reply has its own bytes by the time the
    // next receive overwrites this.
    std::vector<std::uint8_t> buffer(kMaxMessage);
    while (true) {
      udp::endpoint peer;
      asio::error_code error;
      const std::size_t received = co_await socket.async_receive_from(
          asio::buffer(buffer), peer, asio::redirect_error(asio::use_awaitable, error));
      if (error == asio::error::operation_aborted || !socket.is_open()) co_return;
      // Other errors belong to one datagram (Windows reports an ICMP "port unreachable"
      // for an earlier reply as a reset on the next receive): go on with the next.
      if (error || received == 0) continue;
      auto reply = server->answer(buffer.data(), received, Transport::Udp);
      // An empty reply means silence: the client sees nothing and runs into its own timeout.
      if (reply.bytes.empty()) continue;
      const auto delay = server->reply_delay();
      if (delay > std::chrono::milliseconds::zero()) {
        // Later, without holding up the queries that come meanwhile.
        asio::co_spawn(server->impl_->io, send_later(server, peer, std::move(reply.bytes), delay),
                       asio::detached);
        continue;
      }
      // A send error is not looked at; to the client it is the same as a lost datagram.
      socket.send_to(asio::buffer(reply.bytes), peer, 0, error);
    }
  }

  // Takes the peer and the bytes by value, as this coroutine outlives the pass of serve_udp() that
  // started it. Delayed replies wait side by side, each on its own timer.
  static asio::awaitable<void> send_later(DnsServer* server, udp::endpoint peer,
                                          std::vector<std::uint8_t> bytes,
                                          std::chrono::milliseconds delay) {
    asio::steady_timer timer(server->impl_->io, delay);
    asio::error_code error;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
    auto& socket = server->impl_->datagram_socket;
    if (error || !socket.is_open()) co_return;
    socket.send_to(asio::buffer(bytes), peer, 0, error);
  }

  // Each message is preceded by its 16-bit length (RFC 1035 section 4.2.2); the
  // connection ends when the client closes it or a reply cannot be sent.
  static asio::awaitable<void> serve_tcp_connection(DnsServer* server, tcp::socket socket) {
    std::vector<std::uint8_t> message;
    while (true) {
      std::array<std::uint8_t, kTcpLengthSize> prefix{};
      asio::error_code error;
      co_await asio::async_read(socket, asio::buffer(prefix),
                                asio::redirect_error(asio::use_awaitable, error));
      if (error) break;
      // The prefix 0x00 0x1C announces 28 octets. A prefix of 0 gives an empty message, which
      // answer() leaves unanswered.
      message.resize(static_cast<std::size_t>((prefix[0] << 8) | prefix[1]));
      co_await asio::async_read(socket, asio::buffer(message),
                                asio::redirect_error(asio::use_awaitable, error));
      if (error) break;
      const auto reply = server->answer(message.data(), message.size(), Transport::Tcp);
      // No reply does not end the connection; the next message on it is read.
      if (reply.bytes.empty()) continue;
      // Raw bytes go out without a prefix, so over TCP a raw script supplies its own, with
      // tcp_frame() or deliberately wrong.
      const auto framed = reply.raw ? reply.bytes : tcp_frame(reply.bytes);
      if (const auto delay = server->reply_delay(); delay > std::chrono::milliseconds::zero()) {
        // Unlike over UDP, the delay holds up later queries on this connection, though not other
        // connections.
        asio::steady_timer timer(socket.get_executor(), delay);
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
        if (error) break;
      }
      co_await asio::async_write(socket, asio::buffer(framed),
                                 asio::redirect_error(asio::use_awaitable, error));
      if (error) break;
    }
    // Pairs with the increment in accept_next(). The loop is left by `break` so that this runs; a
    // co_return inside it would use up a slot for good.
    --server->impl_->connections;
  }

  // Takes the next connection and serves it in a coroutine of its own.
  void accept_next(DnsServer* server) {
    tcp_acceptor.async_accept([this, server](const asio::error_code& error, tcp::socket socket) {
      if (error == asio::error::operation_aborted || !tcp_acceptor.is_open()) return;
      // When this is false the socket is destroyed with the handler's argument, and accepting goes
      // on below.
      if (!error && connections < kMaxConnections) {
        ++connections;
        asio::co_spawn(io, serve_tcp_connection(server, std::move(socket)), asio::detached);
      }
      accept_next(server);
    });
  }
};

DnsServer::DnsServer(const std::string& address, std::uint16_t port)
    : host_(address), impl_(std::make_unique<Impl>()) {
  asio::error_code error;
  const auto ip = asio::ip::make_address(address, error);
  if (error) throw std::runtime_error("not an IP address: " + host_);
  impl_->bind(ip, port);
  port_ = impl_->tcp_acceptor.local_endpoint().port();
  // Both are queued before the thread starts, or run() would find no work and return at once. They
  // keep `this`, so the server must stay at its address.
  asio::co_spawn(impl_->io, Impl::serve_udp(this), asio::detached);
  impl_->accept_next(this);
  thread_ = std::thread([this] { impl_->io.run(); });
}

DnsServer::~DnsServer() {
  // The order matters: stop() makes run() return, join() waits until no handler is using the
  // members, and only then may the sockets and coroutine frames go.
  impl_->io.stop();
  thread_.join();
  // Connections still open are coroutine frames held by the I/O context; they go with it.
  impl_.reset();
}

// Replaces an earlier script for the name and may be called while the server runs. The counters
// stay as they are, and a query that has already copied its script finishes with the old one.
void DnsServer::set_script(const std::string& name, Script script) {
  std::lock_guard lock(mutex_);
  scripts_[normalise(name)] = std::move(script);
}

// An empty list gives NoError with no records, as does a query for a type other than MX or ANY.
void DnsServer::set_mx(const std::string& name, std::vector<Mx> records) {
  set_script(name, Script{Kind::Records, std::move(records), Rcode::NoError, {}, {}, {}});
}

void DnsServer::set_rcode(const std::string& name, Rcode rcode) {
  set_script(name, Script{Kind::Rcode, {}, rcode, {}, {}, {}});
}

// The CNAME is sent whatever type was asked for, without records of the target, so the client has
// to look that up itself.
void DnsServer::set_cname(const std::string& name, const std::string& target) {
  set_script(name, Script{Kind::Cname, {}, Rcode::NoError, target, {}, {}});
}

// Queries for the name are still counted and still reach the hook.
void DnsServer::set_silent(const std::string& name) {
  set_script(name, Script{Kind::Silent, {}, Rcode::NoError, {}, {}, {}});
}

// Over UDP the reply has TC set and no records; the same query over TCP gets the records.
void DnsServer::set_truncated(const std::string& name, std::vector<Mx> records) {
  set_script(name, Script{Kind::Truncated, std::move(records), Rcode::NoError, {}, {}, {}});
}

// The records are sent whatever type the query asks for, but a reply too large for its transport
// is still cut.
void DnsServer::set_reply(const std::string& name, Reply reply) {
  Script script;
  script.kind = Kind::Composed;
  script.reply = std::move(reply);
  set_script(name, std::move(script));
}

void DnsServer::set_raw(const std::string& name, RawScript raw) {
  Script script;
  script.kind = Kind::Raw;
  script.raw = std::move(raw);
  set_script(name, std::move(script));
}

// Holds for both transports, from the next reply on; zero sends at once.
void DnsServer::set_reply_delay(std::chrono::milliseconds delay) {
  reply_delay_ms_ = delay.count();
}

std::chrono::milliseconds DnsServer::reply_delay() const {
  return std::chrono::milliseconds(reply_delay_ms_.load());
}

void DnsServer::set_on_query(QueryHook hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

// The two counts are read under separate locks, so a query arriving in between may or may not be
// included.
int DnsServer::queries(const std::string& name) const {
  return udp_queries(name) + tcp_queries(name);
}

int DnsServer::udp_queries(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto found = counts_.find(normalise(name));
  return found == counts_.end() ? 0 : found->second.udp;
}

int DnsServer::tcp_queries(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto found = counts_.find(normalise(name));
  return found == counts_.end() ? 0 : found->second.tcp;
}

// Covers all names, but not messages refused before their question could be read.
int DnsServer::total_queries() const {
  std::lock_guard lock(mutex_);
  return total_;
}

// Turns one message into the bytes to send, on the server's thread; an empty result means that
// nothing is sent.
DnsServer::Outgoing DnsServer::answer(const std::uint8_t* data, std::size_t size,
                                      Transport transport) {
  WireReader reader(data, size);
  std::uint16_t id = 0;
  std::uint16_t flags = 0;
  std::uint16_t qdcount = 0;
  std::uint16_t ignored = 0;
  // The last three counts are read only to step over them; whatever follows the question is
  // ignored.
  if (!reader.u16(id) || !reader.u16(flags) || !reader.u16(qdcount) || !reader.u16(ignored) ||
      !reader.u16(ignored) || !reader.u16(ignored)) {
    return {};  // not even a header: nothing to answer to
  }
  if ((flags & kFlagQr) != 0) return {};  // a response, not a query

  WireWriter out;
  std::string qname;
  std::uint16_t qtype = 0;
  std::uint16_t qclass = 0;
  if (qdcount != 1 || !reader.name(qname) || !reader.u16(qtype) || !reader.u16(qclass)) {
    // The question could not be read, so it is not echoed and its count is 0.
    write_header(out, id, flags, false, Rcode::FormErr, 0, 0);
    return {out.take()};
  }
  // Replies echo the question's octets as received, which keeps the client's letter case; the
  // normalised name serves only for the lookups.
  const std::size_t question_end = reader.offset();
  const std::string name = normalise(qname);

  QueryHook hook;
  {
    std::lock_guard lock(mutex_);
    // Counted before the hook and the reply, so a test that sees a reply, or is inside the hook,
    // finds its query counted.
    auto& counts = counts_[name];
    (transport == Transport::Udp ? counts.udp : counts.tcp) += 1;
    ++total_;
    hook = hook_;
  }
  // Outside the lock, so that the hook may change the scripts, even for this query.
  if (hook) hook(name, transport);

  Script script;
  {
    std::lock_guard lock(mutex_);
    const auto found = scripts_.find(name);
    // Copied, so that the reply is built without the lock while a test may replace the script. A
    // name without a script keeps the default one.
    if (found != scripts_.end()) script = found->second;
  }

  auto header_and_question = [&](bool truncated, Rcode rcode, std::uint16_t ancount) {
    write_header(out, id, flags, truncated, rcode, 1, ancount);
    out.raw(data + kHeaderSize, question_end - kHeaderSize);
  };
  const bool wants_mx = qtype == kTypeMx || qtype == kTypeAny;

  switch (script.kind) {
    case Kind::Silent:
      return {};
    case Kind::Raw:
      // Returns past the size check below, so raw bytes go out at any length.
      return {script.raw(Query{id, {data + kHeaderSize, data + question_end}, transport}), true};
    case Kind::Composed: {
      const auto& reply = script.reply;
      write_header(out, id, flags, reply.truncated, reply.rcode, 1,
                   static_cast<std::uint16_t>(reply.answers.size()), reply.qr);
      out.raw(data + kHeaderSize, question_end - kHeaderSize);
      for (const auto& record : reply.answers) {
        write_record(
            out, record.type,
            [&](WireWriter& w) { w.raw(record.rdata.data(), record.rdata.size()); }, record.owner);
      }
      break;
    }
    case Kind::Rcode:
      header_and_question(false, script.rcode, 0);
      break;
    case Kind::Cname:
      header_and_question(false, Rcode::NoError, 1);
      write_record(out, kTypeCname, [&](WireWriter& w) { w.name(script.target); });
      break;
    case Kind::Truncated:
      if (transport == Transport::Udp) {
        header_and_question(true, Rcode::NoError, 0);
        break;
      }
      [[fallthrough]];
    case Kind::Records: {
      // For other query types the records are held back, and the count in the header has to say 0
      // too.
      const auto count = wants_mx ? script.records.size() : 0;
      header_and_question(false, Rcode::NoError, static_cast<std::uint16_t>(count));
      for (std::size_t i = 0; i < count; ++i) {
        const auto& mx = script.records[i];
        write_record(out, kTypeMx, [&](WireWriter& w) {
          w.u16(mx.preference);  // RFC 1035 section 3.3.9
          w.name(mx.exchange);
        });
      }
      break;
    }
  }

  // Too large for its transport: TC set and no records (RFC 1035 section 4.2.1).
  if (out.size() > (transport == Transport::Udp ? kMaxUdpReply : kMaxMessage)) {
    // Starts afresh rather than shortening `out`, so a scripted rcode gives way to NoError. The
    // header and one question stay well below 512 octets.
    WireWriter cut;
    write_header(cut, id, flags, true, Rcode::NoError, 1, 0);
    cut.raw(data + kHeaderSize, question_end - kHeaderSize);
    return {cut.take()};
  }
  return {out.take()};
}

}  // namespace morvanta
