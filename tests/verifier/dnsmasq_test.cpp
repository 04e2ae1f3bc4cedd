// These tests meet dnsmasq, a real DNS server that Debian ships, on Linux; elsewhere they
// skip, and the scripted server's tests stand for them.
#ifdef __linux__
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/dns_server.h"
#include "support/loopback_settings.h"
#include "support/tcp_target.h"
#include "support/temp_resolv_conf.h"
#include "verifier/dns_query.h"
#include "verifier/mx_lookup.h"

#ifdef __linux__
// POSIX leaves the declaration to the program; glibc makes one only for _GNU_SOURCE.
extern char** environ;  // NOLINT(readability-redundant-declaration)
#endif

namespace morvanta {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kTimeout{500};
constexpr milliseconds kLongLifetime{1000};

#ifdef __linux__
constexpr const char* kDnsmasq = "/usr/sbin/dnsmasq";
constexpr int kStartAttempts = 10;
constexpr int kReadyProbes = 200;
constexpr milliseconds kReadyProbeTimeout{50};

// Owns one descriptor.
class Socket {
 public:
  explicit Socket(int type) : fd_(::socket(AF_INET, type | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Returns the port bound on 127.0.0.1 (0 picks one), or 0 on failure.
  std::uint16_t bind_loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), length) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      return 0;
    }
    return ntohs(addr.sin_port);
  }

 private:
  int fd_;
};

// Returns a port on 127.0.0.1 that was free for both TCP and UDP a moment ago, or 0.
// The TCP side is picked by the kernel: a port of its own choosing is never one held
// by a loopback connection in TIME_WAIT, which dnsmasq's listener could not bind.
std::uint16_t free_port() {
  Socket tcp(SOCK_STREAM);
  const std::uint16_t port = tcp.bind_loopback(0);
  if (port == 0) return 0;
  Socket udp(SOCK_DGRAM);
  return udp.bind_loopback(port) == port ? port : 0;
}

// A dnsmasq serving a few local names on 127.0.0.1, and nothing else: no upstream
// servers, no hosts file, no configuration file. Stopped and reaped on destruction.
class Dnsmasq {
 public:
  // Returns a running server, or nothing when none could be started.
  static std::optional<std::uint16_t> start(Dnsmasq& server) {
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
      const std::uint16_t port = free_port();
      if (port != 0 && server.spawn(port) && server.wait_ready(port)) return port;
      server.stop();
    }
    return std::nullopt;
  }

  Dnsmasq() = default;
  ~Dnsmasq() { stop(); }
  Dnsmasq(const Dnsmasq&) = delete;
  Dnsmasq& operator=(const Dnsmasq&) = delete;

 private:
  bool spawn(std::uint16_t port) {
    std::vector<std::string> args = {
        kDnsmasq,
        "--keep-in-foreground",
        "--no-resolv",
        "--no-hosts",
        "--conf-file=/dev/null",
        "--pid-file=",
        "--listen-address=127.0.0.1",
        "--bind-interfaces",
        "--port=" + std::to_string(port),
        // Names under .test are answered here and never forwarded: unknown ones are
        // NXDOMAIN; anything else is refused, as there is no upstream.
        "--local=/test/",
        "--mx-host=pick.test,mail-b.pick.test,20",
        "--mx-host=pick.test,mail-a.pick.test,10",
        "--mx-host=pick.test,mail-c.pick.test,30",
        "--host-record=noemail.test,127.0.0.1",
    };
    // As root dnsmasq would switch to "nobody", which a container may lack.
    if (::geteuid() == 0) args.push_back("--user=root");

    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int rc = ::posix_spawn(&pid_, kDnsmasq, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }

  // Asks until dnsmasq answers; false when it exited (its port was taken) or never did.
  bool wait_ready(std::uint16_t port) {
    for (int probe = 0; probe < kReadyProbes; ++probe) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      const auto result =
          query_mx("pick.test", {{"127.0.0.1", port}}, kReadyProbeTimeout, kReadyProbeTimeout);
      if (result.outcome == DnsOutcome::Records) return true;
    }
    return false;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
};
#endif

class DnsmasqTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef __linux__
    if (::access(kDnsmasq, X_OK) != 0) GTEST_SKIP() << kDnsmasq << " is not installed";
    const auto started = Dnsmasq::start(dnsmasq_);
    ASSERT_TRUE(started.has_value()) << "dnsmasq did not start";
    port_ = *started;
#else
    GTEST_SKIP() << "dnsmasq, the real DNS server met here, runs on Linux only";
#endif
  }

  std::string resolve(const std::string& domain, const std::string& resolv_conf) {
    VerifierSettings settings = loopback_settings(target_.port(), resolv_conf);
    settings.resolvers = {{"127.0.0.1", port_}};
    const ConnectivityWait network(settings);
    const auto result = MxLookup(settings, network).resolve(domain);
    if (const auto* host = std::get_if<std::string>(&result)) return *host;
    return std::get<Verdict>(result).message;
  }

#ifdef __linux__
  Dnsmasq dnsmasq_;
#endif
  TcpTarget target_;
  std::uint16_t port_ = 0;
};

TEST_F(DnsmasqTest, OutcomesAndChoiceOfExchanger) {
  const TempResolvConf resolv_conf;
  struct Case {
    const char* domain;
    DnsOutcome outcome;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"pick.test", DnsOutcome::Records, "mail-a.pick.test."},
      {"PICK.test", DnsOutcome::Records, "mail-a.pick.test."},
      {"noemail.test", DnsOutcome::NoData, "Domain/MX Missing"},
      {"gone.test", DnsOutcome::NxDomain, "Domain/MX Missing"},
      {"elsewhere.example", DnsOutcome::NoServer, "DNS Resolution Failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    const DnsResult direct = query_mx(c.domain, {{"127.0.0.1", port_}}, kTimeout, kTimeout);
    EXPECT_EQ(static_cast<int>(direct.outcome), static_cast<int>(c.outcome)) << direct.error;
    EXPECT_EQ(resolve(c.domain, resolv_conf.path()), c.result);
  }
}

TEST_F(DnsmasqTest, RecordsComeWithTrailingDots) {
  const DnsResult result = query_mx("pick.test", {{"127.0.0.1", port_}}, kTimeout, kTimeout);
  ASSERT_EQ(result.outcome, DnsOutcome::Records) << result.error;
  ASSERT_EQ(result.records.size(), 3u);
  for (const auto& record : result.records) {
    EXPECT_TRUE(record.exchange.ends_with(".pick.test.")) << record.exchange;
  }
}

// A scripted server that fails first, then dnsmasq; and dnsmasq reached through a
// resolv.conf, as the fallback query does.
TEST_F(DnsmasqTest, AfterAFailingServerAndThroughResolvConf) {
  DnsServer failing;
  failing.set_rcode("pick.test", Rcode::ServFail);
  const DnsResult ordered = query_mx(
      "pick.test", {{"127.0.0.1", failing.port()}, {"127.0.0.1", port_}}, kTimeout, kLongLifetime);
  EXPECT_EQ(ordered.outcome, DnsOutcome::Records) << ordered.error;
  EXPECT_EQ(failing.queries("pick.test"), 1);

  const TempResolvConf resolv_conf(port_);
  const DnsResult system = query_mx_system("pick.test", resolv_conf.path());
  EXPECT_EQ(system.outcome, DnsOutcome::Records) << system.error;
  EXPECT_EQ(system.records.size(), 3u);
}

}  // namespace

}  // namespace morvanta
