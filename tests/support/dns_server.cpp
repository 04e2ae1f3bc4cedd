#include "support/dns_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "utils/ascii.h"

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
constexpr std::size_t kMaxConnections = 256;
constexpr int kBindAttempts = 20;

// Header flag bits, RFC 1035 section 4.1.1.
constexpr std::uint16_t kFlagQr = 0x8000;
constexpr std::uint16_t kFlagAa = 0x0400;
constexpr std::uint16_t kFlagTc = 0x0200;
constexpr std::uint16_t kFlagRd = 0x0100;
constexpr std::uint16_t kFlagRa = 0x0080;

std::string normalise(std::string name) {
  if (!name.empty() && name.back() == '.') name.pop_back();
  return ascii::to_lower(name);
}

// The one reader of incoming messages: every read is checked against the end.
class WireReader {
 public:
  WireReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool u16(std::uint16_t& out) {
    if (size_ - offset_ < 2) return false;
    out = static_cast<std::uint16_t>((data_[offset_] << 8) | data_[offset_ + 1]);
    offset_ += 2;
    return true;
  }

  // Reads an uncompressed name (RFC 1035 section 3.1); a query's only name is never
  // compressed, so a pointer is refused like any other malformed input.
  bool name(std::string& out) {
    out.clear();
    std::size_t wire_length = 0;
    while (true) {
      if (offset_ >= size_) return false;
      const std::size_t length = data_[offset_++];
      ++wire_length;
      if (length == 0) return true;
      if (length > kMaxLabel || size_ - offset_ < length) return false;
      wire_length += length;
      if (wire_length > kMaxName) return false;
      if (!out.empty()) out += '.';
      out.append(reinterpret_cast<const char*>(data_ + offset_), length);
      offset_ += length;
    }
  }

  std::size_t offset() const { return offset_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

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
      const auto length = std::min(dot - start, kMaxLabel);
      if (length > 0) {
        bytes_.push_back(static_cast<std::uint8_t>(length));
        raw(reinterpret_cast<const std::uint8_t*>(text.data() + start), length);
      }
      start = dot + 1;
    }
    bytes_.push_back(0);
  }
  std::size_t size() const { return bytes_.size(); }
  void patch_u16(std::size_t at, std::uint16_t value) {
    bytes_[at] = static_cast<std::uint8_t>(value >> 8);
    bytes_[at + 1] = static_cast<std::uint8_t>(value & 0xff);
  }
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// A header (RFC 1035 section 4.1.1) for a reply to query `id` with `flags`; `rcode` may
// be any value of the four-bit field.
void write_header(WireWriter& out, std::uint16_t id, std::uint16_t query_flags, bool truncated,
                  std::uint8_t rcode, std::uint16_t qdcount, std::uint16_t ancount,
                  bool response = true) {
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
    out.u16(0xC000 | kHeaderSize);
  } else {
    out.name(owner);
  }
  out.u16(type);
  out.u16(kClassIn);
  out.u32(kTtl);
  const auto length_at = out.size();
  out.u16(0);
  const auto start = out.size();
  rdata(out);
  out.patch_u16(length_at, static_cast<std::uint16_t>(out.size() - start));
}

bool send_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const auto sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

std::vector<std::uint8_t> name_octets(const std::string& name) {
  WireWriter out;
  out.name(name);
  return out.take();
}

}  // namespace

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

std::vector<std::uint8_t> DnsServer::tcp_frame(const std::vector<std::uint8_t>& message) {
  std::vector<std::uint8_t> framed = {static_cast<std::uint8_t>(message.size() >> 8),
                                      static_cast<std::uint8_t>(message.size() & 0xff)};
  framed.insert(framed.end(), message.begin(), message.end());
  return framed;
}

DnsServer::Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

DnsServer::Fd& DnsServer::Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

DnsServer::DnsServer(const std::string& address, std::uint16_t port) : host_(address) {
  bind_sockets(port);
  std::array<int, 2> pipe_fds{};
  if (::pipe2(pipe_fds.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  wake_read_ = Fd(pipe_fds[0]);
  wake_write_ = Fd(pipe_fds[1]);
  thread_ = std::thread([this] { serve(); });
}

DnsServer::~DnsServer() {
  const char byte = 0;
  while (::write(wake_write_.get(), &byte, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
}

void DnsServer::bind_sockets(std::uint16_t fixed_port) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  int family = AF_INET;
  if (::inet_pton(AF_INET, host_.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    length = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, host_.c_str(), &v6->sin6_addr) == 1) {
    family = AF_INET6;
    v6->sin6_family = AF_INET6;
    length = sizeof(sockaddr_in6);
  } else {
    throw std::runtime_error("not an IP address: " + host_);
  }
  auto* address = reinterpret_cast<sockaddr*>(&storage);
  auto set_port = [&](std::uint16_t port) {
    if (family == AF_INET) {
      v4->sin_port = htons(port);
    } else {
      v6->sin6_port = htons(port);
    }
  };

  // TCP takes a port the OS picks; UDP then binds the same number, which may be taken
  // by someone else's UDP socket, so a few fresh ports are tried.
  // A fixed port is tried once.
  const int attempts = fixed_port == 0 ? kBindAttempts : 1;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    Fd tcp(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (tcp.get() < 0) throw std::runtime_error("socket failed");
    set_port(fixed_port);
    if (::bind(tcp.get(), address, length) != 0 || ::listen(tcp.get(), 128) != 0) {
      throw std::runtime_error("cannot listen on " + host_);
    }
    sockaddr_storage bound{};
    socklen_t bound_length = sizeof bound;
    ::getsockname(tcp.get(), reinterpret_cast<sockaddr*>(&bound), &bound_length);
    const std::uint16_t port =
        ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);

    Fd udp(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (udp.get() < 0) throw std::runtime_error("socket failed");
    set_port(port);
    if (::bind(udp.get(), address, length) == 0) {
      tcp_ = std::move(tcp);
      udp_ = std::move(udp);
      port_ = port;
      return;
    }
  }
  throw std::runtime_error("no common UDP and TCP port on " + host_);
}

void DnsServer::set_script(const std::string& name, Script script) {
  std::lock_guard lock(mutex_);
  scripts_[normalise(name)] = std::move(script);
}

void DnsServer::set_mx(const std::string& name, std::vector<Mx> records) {
  set_script(name, Script{Kind::Records, std::move(records), Rcode::NoError, {}, {}, {}});
}

void DnsServer::set_rcode(const std::string& name, Rcode rcode) {
  set_script(name, Script{Kind::Rcode, {}, rcode, {}, {}, {}});
}

void DnsServer::set_cname(const std::string& name, const std::string& target) {
  set_script(name, Script{Kind::Cname, {}, Rcode::NoError, target, {}, {}});
}

void DnsServer::set_silent(const std::string& name) {
  set_script(name, Script{Kind::Silent, {}, Rcode::NoError, {}, {}, {}});
}

void DnsServer::set_truncated(const std::string& name, std::vector<Mx> records) {
  set_script(name, Script{Kind::Truncated, std::move(records), Rcode::NoError, {}, {}, {}});
}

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

void DnsServer::set_on_query(QueryHook hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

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

int DnsServer::total_queries() const {
  std::lock_guard lock(mutex_);
  return total_;
}

DnsServer::Outgoing DnsServer::answer(const std::uint8_t* data, std::size_t size,
                                      Transport transport) {
  WireReader reader(data, size);
  std::uint16_t id = 0;
  std::uint16_t flags = 0;
  std::uint16_t qdcount = 0;
  std::uint16_t ignored = 0;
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
    write_header(out, id, flags, false, Rcode::FormErr, 0, 0);
    return {out.take()};
  }
  const std::size_t question_end = reader.offset();
  const std::string name = normalise(qname);

  QueryHook hook;
  {
    std::lock_guard lock(mutex_);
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
    WireWriter cut;
    write_header(cut, id, flags, true, Rcode::NoError, 1, 0);
    cut.raw(data + kHeaderSize, question_end - kHeaderSize);
    return {cut.take()};
  }
  return {out.take()};
}

void DnsServer::serve() {
  std::vector<pollfd> fds;
  while (true) {
    fds.clear();
    fds.push_back({wake_read_.get(), POLLIN, 0});
    fds.push_back({udp_.get(), POLLIN, 0});
    fds.push_back({tcp_.get(), POLLIN, 0});
    for (const auto& connection : connections_) fds.push_back({connection.fd.get(), POLLIN, 0});

    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    if (fds[1].revents != 0) handle_udp();
    // Connections are served before accepting, so that indexes still match `fds`.
    std::vector<Connection> kept;
    for (std::size_t i = 0; i < connections_.size(); ++i) {
      if (fds[i + 3].revents == 0 || handle_tcp(connections_[i])) {
        kept.push_back(std::move(connections_[i]));
      }
    }
    connections_ = std::move(kept);
    if (fds[2].revents != 0) accept_tcp();
  }
}

void DnsServer::handle_udp() {
  std::array<std::uint8_t, kMaxMessage> buffer{};
  sockaddr_storage peer{};
  socklen_t peer_length = sizeof peer;
  const auto received = ::recvfrom(udp_.get(), buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&peer), &peer_length);
  if (received <= 0) return;
  const auto reply = answer(buffer.data(), static_cast<std::size_t>(received), Transport::Udp);
  if (reply.bytes.empty()) return;
  ::sendto(udp_.get(), reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL,
           reinterpret_cast<sockaddr*>(&peer), peer_length);
}

void DnsServer::accept_tcp() {
  Fd client(::accept4(tcp_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (client.get() < 0 || connections_.size() >= kMaxConnections) return;
  connections_.push_back(Connection{std::move(client), {}});
}

bool DnsServer::handle_tcp(Connection& connection) {
  std::array<std::uint8_t, 4096> chunk{};
  const auto received = ::recv(connection.fd.get(), chunk.data(), chunk.size(), 0);
  if (received <= 0) return false;
  auto& buffer = connection.buffer;
  buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + received);

  // Each message is preceded by its 16-bit length (RFC 1035 section 4.2.2).
  while (buffer.size() >= 2) {
    const std::size_t length = static_cast<std::size_t>((buffer[0] << 8) | buffer[1]);
    if (buffer.size() < 2 + length) break;
    const auto reply = answer(buffer.data() + 2, length, Transport::Tcp);
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(2 + length));
    if (reply.bytes.empty()) continue;
    const auto framed = reply.raw ? reply.bytes : tcp_frame(reply.bytes);
    if (!send_all(connection.fd.get(), framed.data(), framed.size())) return false;
  }
  return true;
}
