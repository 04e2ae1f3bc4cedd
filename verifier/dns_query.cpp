#include "verifier/dns_query.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX  // keep windows.h's min and max macros away from std::min and std::max
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <thread>

#include <ares.h>

#include "utils/net/net_errors.h"
#include "utils/text/path_text.h"
#include "verifier/ares_channel.h"
#include "verifier/resolv_conf.h"

namespace morvanta {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kClassIn = 1;  // RFC 1035 section 3.2.4
constexpr int kTypeMx = 15;  // RFC 1035 section 3.2.2
// RD set (RFC 1035 section 4.1.1): the resolvers asked are recursive ones.
constexpr int kRecursionDesired = 1;
// No EDNS OPT record (RFC 6891): plain 512-octet UDP replies, TCP for larger ones.
constexpr int kNoEdnsPayload = 0;
// A resolv.conf is a few lines; anything past this is not read.
constexpr std::size_t kMaxResolvConfBytes = std::size_t{64} * 1024;
#ifndef _WIN32
constexpr const char* kSystemResolvConf = "/etc/resolv.conf";
constexpr const char* kResOptionsVariable = "RES_OPTIONS";
#endif

DnsResult make_result(DnsOutcome outcome, std::string error) {
  DnsResult result;
  result.outcome = outcome;
  result.error = std::move(error);
  return result;
}

std::string ares_text(int status) { return ares_strerror(status); }

// The query message, built once and sent to each server in turn (ares_send gives every
// sending an id of its own). Owns the buffer that ares_create_query allocates.
class QueryMessage {
 public:
  QueryMessage() = default;
  ~QueryMessage() {
    if (buffer_ != nullptr) ares_free_string(buffer_);
  }
  QueryMessage(const QueryMessage&) = delete;
  QueryMessage& operator=(const QueryMessage&) = delete;

  // Returns ARES_SUCCESS, or ARES_EBADNAME for a name that no query can carry (an empty
  // label, a label over 63 octets, over 255 octets in all).
  int build(const std::string& domain) {
    unsigned char* buffer = nullptr;
    int length = 0;
    const int status = ares_create_query(domain.c_str(), kClassIn, kTypeMx, 0, kRecursionDesired,
                                         &buffer, &length, kNoEdnsPayload);
    if (status != ARES_SUCCESS) return status;
    buffer_ = buffer;
    length_ = length;
    return ARES_SUCCESS;
  }

  [[nodiscard]] const unsigned char* data() const { return buffer_; }
  [[nodiscard]] int size() const { return length_; }

 private:
  unsigned char* buffer_ = nullptr;
  int length_ = 0;
};

// A nameserver as c-ares takes it, and as error texts name it.
struct Nameserver {
  ares_addr_port_node node{};
  std::string text;
};

// Returns the nameserver for `server`, or nothing when its host is not an IP address.
std::optional<Nameserver> to_nameserver(const Endpoint& server) {
  Nameserver out;
  auto& node = out.node;
  if (::inet_pton(AF_INET, server.host.c_str(), &node.addr.addr4) == 1) {
    node.family = AF_INET;
  } else if (::inet_pton(AF_INET6, server.host.c_str(), &node.addr.addr6) == 1) {
    node.family = AF_INET6;
  } else {
    return std::nullopt;
  }
  const int port = server.port == 0 ? kDnsPort : server.port;
  node.udp_port = port;
  node.tcp_port = port;
  node.next = nullptr;
  out.text = (node.family == AF_INET6 ? "[" + server.host + "]" : server.host) + ":" +
             std::to_string(port);
  return out;
}

// One sending: the server, how long it has before the next server is asked, and whether
// its reply is still taken after that, until the whole query ends.
struct Attempt {
  Nameserver server;
  Clock::duration timeout{};
};

// How one server's part of the query ended.
struct ServerOutcome {
  enum class Kind { Answered, Failed, TimedOut, LocalFailure };
  Kind kind = Kind::Failed;
  MxReply reply;            // when Answered
  std::string reason;       // otherwise
  std::error_code local;    // when LocalFailure
  bool unanswered = false;  // Failed because the server could not be reached at all
};

// What the reply callback leaves behind.
struct SendState {
  std::string_view asked;
  bool done = false;
  int status = ARES_SUCCESS;
  bool judged = false;
  MxReply reply;
};

void on_reply(void* arg, int status, int /*timeouts*/, unsigned char* answer, int length) {
  auto& state = *static_cast<SendState*>(arg);
  state.done = true;
  state.status = status;
  if (status != ARES_SUCCESS || answer == nullptr || length < 0) return;
  // The answer buffer belongs to c-ares and is only valid during this call. With
  // ARES_FLAG_NOCHECKRESP every reply whose id and question match comes here raw, and
  // the judge decides. No exception may cross back into C.
  try {
    state.reply = judge_mx_reply(
        std::span<const std::uint8_t>(answer, static_cast<std::size_t>(length)), state.asked);
    state.judged = true;
  } catch (const std::exception&) {
    state.status = ARES_ENOMEM;
  }
}

ServerOutcome server_failed(std::string reason, bool unanswered = false) {
  ServerOutcome outcome;
  // c-ares reports a socket it could not open as the server refusing, and a channel it
  // could not set up by its own codes: when no socket can be made now, the cause lay on
  // this computer, not at the server.
  if (const std::error_code shortage = socket_shortage()) {
    outcome.kind = ServerOutcome::Kind::LocalFailure;
    outcome.local = shortage;
    outcome.reason = net_error_text(shortage);
    return outcome;
  }
  outcome.kind = ServerOutcome::Kind::Failed;
  outcome.reason = std::move(reason);
  outcome.unanswered = unanswered;
  return outcome;
}

ServerOutcome server_timed_out() {
  ServerOutcome outcome;
  outcome.kind = ServerOutcome::Kind::TimedOut;
  outcome.reason = "timed out";
  return outcome;
}

// One server being asked: a channel of its own, so that its reply is judged apart from
// the others' and it can be heard while later servers are asked too.
class Asking {
 public:
  Asking(std::string_view asked, std::string text, Clock::time_point give_way,
         Clock::time_point heard_until)
      : text_(std::move(text)), give_way_(give_way), heard_until_(heard_until) {
    state_.asked = asked;
  }
  Asking(const Asking&) = delete;
  Asking& operator=(const Asking&) = delete;
  ~Asking() = default;  // the channel goes first: ares_destroy still calls back into state_

  // Sends the query; returns the failure when the channel cannot be set up.
  std::optional<ServerOutcome> start(const QueryMessage& query, Nameserver server) {
    // c-ares's own timer, rounded up and started later, never ends the try before
    // heard_until does: that alone decides.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(heard_until_ - Clock::now());

    // One server, one try, no rotation, and every reply handed over raw
    // (ARES_FLAG_NOCHECKRESP): SERVFAIL, REFUSED and the rest are judged here. Truncated
    // UDP replies are asked again over TCP (RFC 1035 section 4.2.1, RFC 7766 section 5),
    // c-ares's default without ARES_FLAG_IGNTC.
    ares_options options{};
    options.flags = ARES_FLAG_NOSEARCH | ARES_FLAG_NOCHECKRESP;
    options.timeout = static_cast<int>(std::clamp<long long>(left.count(), 1, INT_MAX));
    options.tries = 1;
    const int mask = ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_NOROTATE;
    if (const int status = channel_.init(options, mask); status != ARES_SUCCESS) {
      return server_failed("resolver set-up failed: " + ares_text(status));
    }
    watch_socket_lack(channel_.get(), lack_);
    server.node.next = nullptr;
    if (const int status = ares_set_servers_ports(channel_.get(), &server.node);
        status != ARES_SUCCESS) {
      return server_failed("resolver set-up failed: " + ares_text(status));
    }
    // ares_send may call back before it returns, so `state_` is ready before it.
    ares_send(channel_.get(), query.data(), query.size(), on_reply, &state_);
    return std::nullopt;
  }

  // Ends the try as this server's silence.
  void cancel() {
    if (!state_.done) ares_cancel(channel_.get());
  }

  [[nodiscard]] bool done() const { return state_.done; }
  [[nodiscard]] const std::string& text() const { return text_; }
  [[nodiscard]] Clock::time_point give_way() const { return give_way_; }
  [[nodiscard]] Clock::time_point heard_until() const { return heard_until_; }
  [[nodiscard]] ares_channel channel() const { return channel_.get(); }

  // How the try ended; only once done().
  ServerOutcome outcome() {
    // A socket that could not get a descriptor or a local port says nothing of the server.
    if (state_.status != ARES_SUCCESS && lack_.cause) {
      ServerOutcome outcome;
      outcome.kind = ServerOutcome::Kind::LocalFailure;
      outcome.local = lack_.cause;
      outcome.reason = net_error_text(lack_.cause);
      return outcome;
    }
    if (state_.status == ARES_ETIMEOUT) return server_timed_out();
    // A socket error: the server's port is closed, no route leads to it, or the socket
    // could not be made (server_failed tells the last case apart).
    if (state_.status == ARES_ECONNREFUSED) return server_failed("refused or unreachable", true);
    if (state_.status != ARES_SUCCESS || !state_.judged) {
      return server_failed(ares_text(state_.status));
    }
    if (state_.reply.kind == MxReplyKind::ServerFailed) return server_failed(state_.reply.reason);
    ServerOutcome outcome;
    outcome.kind = ServerOutcome::Kind::Answered;
    outcome.reply = std::move(state_.reply);
    return outcome;
  }

 private:
  std::string text_;
  Clock::time_point give_way_;
  Clock::time_point heard_until_;
  // Declared before the channel, which calls back into them to its end.
  SendState state_;
  SocketLack lack_;
  AresChannel channel_;
};

DnsResult from_reply(MxReply reply) {
  switch (reply.kind) {
    case MxReplyKind::Records: {
      DnsResult result;
      result.outcome = DnsOutcome::Records;
      result.records = std::move(reply.records);
      return result;
    }
    case MxReplyKind::NxDomain:
      return make_result(DnsOutcome::NxDomain, "the domain does not exist (NXDOMAIN)");
    case MxReplyKind::NoData:
      return make_result(DnsOutcome::NoData, "the domain has no MX records");
    case MxReplyKind::NoMxRecords:
      return make_result(DnsOutcome::NoMxRecords, "the answer holds no MX records");
    case MxReplyKind::ServerFailed:
      break;
  }
  return make_result(DnsOutcome::NoServer, reply.reason);
}

// What the servers that failed have in common, and their failures as one text.
class Failures {
 public:
  void add(const std::string& server, const ServerOutcome& outcome) {
    all_timed_out_ = all_timed_out_ && outcome.kind == ServerOutcome::Kind::TimedOut;
    all_unanswered_ =
        all_unanswered_ && (outcome.kind == ServerOutcome::Kind::TimedOut || outcome.unanswered);
    if (!text_.empty()) text_ += "; ";
    text_ += server + " " + outcome.reason;
  }
  [[nodiscard]] bool all_timed_out() const { return all_timed_out_; }
  [[nodiscard]] bool all_unanswered() const { return all_unanswered_; }
  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  bool all_timed_out_ = true;
  bool all_unanswered_ = true;
  std::string text_;
};

// Asks the attempts in turn until one server answers. The next server is asked when the
// one before it has failed or its timeout has passed; with `keep_hearing`, a server
// whose timeout passed is still heard until `deadline`, so a late answer counts too. No
// server is asked past `deadline` and none is waited for beyond it. Every server failing
// is NoServer, or Timeout when the deadline passed or every failure was a timeout.
DnsResult ask_in_turn(const std::string& domain, const std::vector<Attempt>& attempts,
                      std::optional<Clock::time_point> deadline, const std::string& deadline_text,
                      bool keep_hearing) {
  // ares_create_query reads backslash escapes, which the judge of the reply does not; the
  // domain of a screened address never holds one.
  QueryMessage query;
  if (domain.find('\\') != std::string::npos || query.build(domain) != ARES_SUCCESS) {
    return make_result(DnsOutcome::Failure, "not a name that a DNS query can carry: " + domain);
  }
  if (attempts.empty()) return make_result(DnsOutcome::NoServer, "no nameserver to ask");

  Failures failures;
  std::vector<std::unique_ptr<Asking>> asking;
  std::size_t next = 0;
  auto next_start = Clock::now();
  const auto local_failure = [](const ServerOutcome& outcome) {
    DnsResult result = make_result(DnsOutcome::LocalFailure, outcome.reason);
    result.local_cause = outcome.local;
    return result;
  };
  while (true) {
    auto now = Clock::now();
    if (deadline && now >= *deadline) break;
    if (next < attempts.size() && now >= next_start) {
      const auto& attempt = attempts[next++];
      const auto give_way =
          deadline ? std::min(now + attempt.timeout, *deadline) : now + attempt.timeout;
      const auto heard_until = keep_hearing && deadline ? *deadline : give_way;
      auto entry = std::make_unique<Asking>(domain, attempt.server.text, give_way, heard_until);
      if (auto failed = entry->start(query, attempt.server)) {
        if (failed->kind == ServerOutcome::Kind::LocalFailure) return local_failure(*failed);
        failures.add(attempt.server.text, *failed);
        continue;  // the next server at once
      }
      next_start = give_way;
      asking.push_back(std::move(entry));
    }
    if (asking.empty()) {
      if (next >= attempts.size()) break;
      continue;
    }

    auto until = next < attempts.size() ? next_start : Clock::time_point::max();
    for (const auto& entry : asking) until = std::min(until, entry->heard_until());
    std::vector<ares_channel> channels;
    for (const auto& entry : asking) channels.push_back(entry->channel());
    if (!process_channels(channels, until)) {
      for (const auto& entry : asking) {
        entry->cancel();
        const ServerOutcome failed = server_failed("poll failed");
        if (failed.kind == ServerOutcome::Kind::LocalFailure) return local_failure(failed);
        failures.add(entry->text(), failed);
      }
      asking.clear();
      continue;
    }

    now = Clock::now();
    for (auto it = asking.begin(); it != asking.end();) {
      Asking& entry = **it;
      const bool ended = entry.done();
      if (!ended && now < entry.heard_until()) {
        ++it;
        continue;
      }
      entry.cancel();
      ServerOutcome outcome = ended ? entry.outcome() : server_timed_out();
      if (outcome.kind == ServerOutcome::Kind::Answered)
        return from_reply(std::move(outcome.reply));
      if (outcome.kind == ServerOutcome::Kind::LocalFailure) return local_failure(outcome);
      failures.add(entry.text(), outcome);
      // The most recent server failed before its time: the next one is asked at once.
      if (it + 1 == asking.end() && now < entry.give_way()) next_start = now;
      it = asking.erase(it);
    }
  }
  // Whoever is still being asked has not answered within the query's time.
  for (const auto& entry : asking) failures.add(entry->text(), server_timed_out());
  asking.clear();

  DnsResult result;
  if (deadline && Clock::now() >= *deadline) {
    result = make_result(
        DnsOutcome::Timeout,
        deadline_text + " ran out" + (failures.text().empty() ? "" : ": " + failures.text()));
  } else if (failures.all_timed_out()) {
    result = make_result(DnsOutcome::Timeout, "every nameserver timed out");
  } else {
    result =
        make_result(DnsOutcome::NoServer, "no nameserver gave a usable answer: " + failures.text());
  }
  result.unanswered = failures.all_unanswered();
  return result;
}

// Reads up to kMaxResolvConfBytes of the file; returns false when it cannot be opened.
bool read_bounded(const std::filesystem::path& path, std::string& text) {
  // Only a regular file: opening a pipe would wait for a writer, and reading a device
  // might never end.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.resize(kMaxResolvConfBytes);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return true;
}

// Turns a schedule into attempts; false and the entry when a server is not an address.
bool to_attempts(const std::vector<ServerTry>& schedule, std::vector<Attempt>& attempts,
                 std::string& bad) {
  for (const auto& entry : schedule) {
    auto server = to_nameserver(entry.server);
    if (!server) {
      bad = entry.server.host;
      return false;
    }
    attempts.push_back({std::move(*server), entry.timeout});
  }
  return true;
}

#ifdef _WIN32
// The servers that c-ares reads from the registry, each asked for the default timeout in
// each of the default number of rounds.
bool system_schedule(std::vector<ServerTry>& schedule, std::string& error) {
  AresChannel channel;
  ares_options options{};
  if (const int status = channel.init(options, 0); status != ARES_SUCCESS) {
    error = "resolver set-up failed: " + ares_text(status);
    return false;
  }
  ares_addr_port_node* head = nullptr;
  if (const int status = ares_get_servers_ports(channel.get(), &head); status != ARES_SUCCESS) {
    error = "no system nameservers: " + ares_text(status);
    return false;
  }
  std::vector<Endpoint> servers;
  for (const ares_addr_port_node* node = head; node != nullptr; node = node->next) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    const void* address = node->family == AF_INET6 ? static_cast<const void*>(&node->addr.addr6)
                                                   : static_cast<const void*>(&node->addr.addr4);
    if (ares_inet_ntop(node->family, address, text.data(),
                       static_cast<ares_socklen_t>(text.size())) == nullptr) {
      continue;
    }
    const int port = node->udp_port == 0 ? kDnsPort : node->udp_port;
    servers.push_back({text.data(), static_cast<std::uint16_t>(port)});
  }
  ares_free_data(head);
  for (int round = 0; round < kResolverDefaultAttempts; ++round) {
    for (const auto& server : servers) {
      schedule.push_back({server, std::chrono::seconds(kResolverDefaultTimeoutS)});
    }
  }
  return true;
}
#endif

}  // namespace

bool read_system_resolver(const std::filesystem::path& resolv_conf, ResolverConfig& config,
                          std::string& error) {
  std::string text;
  if (!resolv_conf.empty()) {
    // An explicit configuration that cannot be read is a failure, not the defaults.
    if (!read_bounded(resolv_conf, text)) {
      error = "cannot read resolver configuration " + path_text(resolv_conf);
      return false;
    }
    config = parse_resolv_conf(text);
    return true;
  }
#ifdef _WIN32
  // c-ares reads the system's servers from the registry itself.
  config = ResolverConfig{};
  config.nameservers.clear();
#else
  // The operating system's resolv.conf, read as glibc reads it: a file that cannot be read
  // leaves the defaults, and RES_OPTIONS overrides the file's options.
  if (!read_bounded(kSystemResolvConf, text)) text.clear();
  config = parse_resolv_conf(text);
  if (const char* options = std::getenv(kResOptionsVariable); options != nullptr) {
    apply_resolver_options(options, config);
  }
#endif
  return true;
}

namespace {}  // namespace

DnsResult query_mx(const std::string& domain, const std::vector<Endpoint>& servers,
                   std::chrono::milliseconds server_timeout, std::chrono::milliseconds lifetime) {
  if (const int status = ares_ready(); status != ARES_SUCCESS) {
    return make_result(DnsOutcome::Failure, ares_text(status));
  }
  if (servers.empty()) return make_result(DnsOutcome::NoServer, "no nameservers configured");
  const auto deadline = Clock::now() + lifetime;
  std::vector<Attempt> attempts;
  for (const auto& endpoint : servers) {
    auto server = to_nameserver(endpoint);
    if (!server) {
      // Nothing was asked: not a server's failure but a query that could not be made.
      return make_result(DnsOutcome::Failure, "nameserver is not an IP address: " + endpoint.host);
    }
    attempts.push_back({std::move(*server), server_timeout});
  }
  return ask_in_turn(domain, attempts, deadline,
                     "the lifetime of " + std::to_string(lifetime.count()) + " ms", true);
}

DnsResult query_mx_system(const std::string& domain, const std::filesystem::path& resolv_conf) {
  if (const int status = ares_ready(); status != ARES_SUCCESS) {
    return make_result(DnsOutcome::Failure, ares_text(status));
  }
  std::vector<ServerTry> schedule;
#ifdef _WIN32
  if (resolv_conf.empty()) {
    std::string error;
    if (!system_schedule(schedule, error)) return make_result(DnsOutcome::Failure, error);
  }
#endif
  if (schedule.empty()) {
    ResolverConfig config;
    std::string error;
    if (!read_system_resolver(resolv_conf, config, error)) {
      return make_result(DnsOutcome::Failure, error);
    }
    schedule = glibc_schedule(config);
  }
  std::vector<Attempt> attempts;
  std::string bad;
  if (!to_attempts(schedule, attempts, bad)) {
    return make_result(DnsOutcome::Failure, "nameserver is not an IP address: " + bad);
  }
  // The schedule bounds the time; there is no lifetime beyond it.
  return ask_in_turn(domain, attempts, std::nullopt, {}, false);
}

}  // namespace morvanta
