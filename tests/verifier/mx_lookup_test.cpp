#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "support/dns_server.h"
#include "support/loopback_settings.h"
#include "support/tcp_target.h"
#include "verifier/dns_query.h"
#include "verifier/email_verifier.h"

// Names the outcome in failure messages.
void PrintTo(DnsOutcome outcome, std::ostream* out) {
  static constexpr const char* kNames[] = {"Records",  "NoMxRecords", "NxDomain", "NoData",
                                           "NoServer", "Timeout",     "Failure"};
  *out << kNames[static_cast<int>(outcome)];
}

namespace {

using std::chrono::milliseconds;
using Result = std::variant<std::string, Verdict>;

// The per-server timeout and lifetime of direct queries, as in loopback_settings; the
// long lifetime leaves room for a silent server followed by others.
constexpr milliseconds kTimeout{300};
constexpr milliseconds kLongLifetime{3000};

constexpr const char* kMissing = "Domain/MX Missing";
constexpr const char* kFailed = "DNS Resolution Failed";

// A resolv.conf written for one test and removed after it.
class ResolvConf {
 public:
  explicit ResolvConf(std::uint16_t port) : path_(write_resolv_conf(port)) {}
  explicit ResolvConf(const std::string& text) : path_(write_resolv_conf(0)) {
    std::ofstream(path_) << text;
  }
  ~ResolvConf() { std::remove(path_.c_str()); }
  ResolvConf(const ResolvConf&) = delete;
  ResolvConf& operator=(const ResolvConf&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string describe(const Result& result) {
  if (const auto* host = std::get_if<std::string>(&result)) return "host " + *host;
  const auto& verdict = std::get<Verdict>(result);
  return std::string("verdict ") + (verdict.status ? "true " : "false ") + verdict.message;
}

Result host(std::string name) { return Result(std::move(name)); }
Result verdict(const char* message) { return Result(Verdict{false, message}); }

// One primary server, one server behind the fallback resolv.conf and a connectivity
// target, all on loopback.
class MxLookupTest : public ::testing::Test {
 protected:
  MxLookupTest() : resolv_conf_(fallback_.port()) {
    settings_ = loopback_settings(target_.port(), resolv_conf_.path());
    settings_.resolvers = {{"127.0.0.1", dns_.port()}};
  }

  Result resolve(const std::string& domain, std::function<void()> on_wait = {}) {
    EmailVerifier verifier(EmailVerifier::kDefaultFromEmail, settings_, std::move(on_wait));
    return verifier.resolve_mail_exchanger(domain);
  }

  TcpTarget target_;
  DnsServer dns_;
  DnsServer fallback_;
  ResolvConf resolv_conf_;
  VerifierSettings settings_;
};

// How the primary server answers one name, what the query reports and what the lookup
// makes of it, and how many queries it took over each transport.
struct OutcomeCase {
  const char* label;
  std::function<void(DnsServer&, const std::string&)> script;
  DnsOutcome outcome;
  std::vector<MxRecord> records;  // expected from query_mx
  Result result;                  // expected from resolve_mail_exchanger
  int udp_queries;                // made by resolve_mail_exchanger
  int tcp_queries;
};

class OutcomeTest : public MxLookupTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(OutcomeTest, QueryAndLookup) {
  const auto& c = GetParam();
  const std::string name = "case.example.test";
  c.script(dns_, name);

  const DnsResult direct = query_mx(name, settings_.resolvers, kTimeout, kTimeout);
  EXPECT_EQ(direct.outcome, c.outcome) << direct.error;
  EXPECT_EQ(direct.records, c.records);
  EXPECT_EQ(direct.outcome == DnsOutcome::Records, direct.error.empty()) << direct.error;

  const int udp_before = dns_.udp_queries(name);
  const int tcp_before = dns_.tcp_queries(name);
  const Result result = resolve(name);
  EXPECT_EQ(describe(result), describe(c.result));
  EXPECT_EQ(dns_.udp_queries(name) - udp_before, c.udp_queries);
  EXPECT_EQ(dns_.tcp_queries(name) - tcp_before, c.tcp_queries);
  // Only an "other failure" goes through the system configuration.
  EXPECT_EQ(fallback_.total_queries(), 0);
}

std::vector<MxRecord> many_records() {
  std::vector<MxRecord> records;
  for (int i = 0; i < 40; ++i) {
    records.push_back({static_cast<std::uint16_t>(100 - i),
                       "exchanger-number-" + std::to_string(i) + ".example.test."});
  }
  return records;
}

std::vector<DnsServer::Mx> as_script(const std::vector<MxRecord>& records) {
  std::vector<DnsServer::Mx> out;
  for (const auto& r : records) out.push_back({r.preference, r.exchange});
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutcomeTest,
    ::testing::Values(
        OutcomeCase{"OneRecord",
                    [](DnsServer& d, const std::string& n) {
                      d.set_mx(n, {{10, "mx.example.test"}});
                    },
                    DnsOutcome::Records,
                    {{10, "mx.example.test."}},
                    host("mx.example.test."),
                    1,
                    0},
        OutcomeCase{
            "LowestPreferenceFirstInAnswerOrder",
            [](DnsServer& d, const std::string& n) {
              d.set_mx(n, {{20, "c.example.test"}, {10, "a.example.test"}, {10, "b.example.test"}});
            },
            DnsOutcome::Records,
            {{20, "c.example.test."}, {10, "a.example.test."}, {10, "b.example.test."}},
            host("a.example.test."),
            1,
            0},
        OutcomeCase{"NullMxIsTheRoot",
                    [](DnsServer& d, const std::string& n) {
                      d.set_mx(n, {{0, "."}});
                    },
                    DnsOutcome::Records,
                    {{0, "."}},
                    host("."),
                    1,
                    0},
        OutcomeCase{"NxDomainEndsAtOnce",
                    [](DnsServer& d, const std::string& n) { d.set_rcode(n, Rcode::NxDomain); },
                    DnsOutcome::NxDomain,
                    {},
                    verdict(kMissing),
                    1,
                    0},
        OutcomeCase{"NoDataEndsAtOnce",
                    [](DnsServer& d, const std::string& n) { d.set_rcode(n, Rcode::NoError); },
                    DnsOutcome::NoData,
                    {},
                    verdict(kMissing),
                    1,
                    0},
        OutcomeCase{"ServFailUsesThreePasses",
                    [](DnsServer& d, const std::string& n) { d.set_rcode(n, Rcode::ServFail); },
                    DnsOutcome::NoServer,
                    {},
                    verdict(kFailed),
                    3,
                    0},
        OutcomeCase{"RefusedUsesThreePasses",
                    [](DnsServer& d, const std::string& n) { d.set_rcode(n, Rcode::Refused); },
                    DnsOutcome::NoServer,
                    {},
                    verdict(kFailed),
                    3,
                    0},
        OutcomeCase{"FormErrUsesThreePasses",
                    [](DnsServer& d, const std::string& n) { d.set_rcode(n, Rcode::FormErr); },
                    DnsOutcome::NoServer,
                    {},
                    verdict(kFailed),
                    3,
                    0},
        OutcomeCase{"SilenceTimesOutThreeTimes",
                    [](DnsServer& d, const std::string& n) { d.set_silent(n); },
                    DnsOutcome::Timeout,
                    {},
                    verdict(kFailed),
                    3,
                    0},
        OutcomeCase{
            "AnswerWithoutMxRecordsIsCounted",
            [](DnsServer& d, const std::string& n) { d.set_cname(n, "elsewhere.example.test"); },
            DnsOutcome::NoMxRecords,
            {},
            verdict(kFailed),
            3,
            0},
        OutcomeCase{"TruncatedAnswerIsFetchedOverTcp",
                    [](DnsServer& d, const std::string& n) {
                      d.set_truncated(n, {{5, "tcp.example.test"}});
                    },
                    DnsOutcome::Records,
                    {{5, "tcp.example.test."}},
                    host("tcp.example.test."),
                    1,
                    1},
        OutcomeCase{
            "LargeAnswerKeepsOrderOverTcp",
            [](DnsServer& d, const std::string& n) { d.set_mx(n, as_script(many_records())); },
            DnsOutcome::Records, many_records(), host("exchanger-number-39.example.test."), 1, 1}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST_F(MxLookupTest, NameIsMatchedWithoutCaseOrTrailingDot) {
  dns_.set_mx("Mixed.Example.TEST.", {{1, "mx.example.test"}});
  EXPECT_EQ(describe(resolve("mixed.EXAMPLE.test")), describe(host("mx.example.test.")));
}

TEST_F(MxLookupTest, BadNameFallsBackEachPassAndFails) {
  fallback_.set_mx("a..example.test", {{1, "never.example.test"}});
  const DnsResult direct = query_mx("a..example.test", settings_.resolvers, kTimeout, kTimeout);
  EXPECT_EQ(direct.outcome, DnsOutcome::Failure);
  EXPECT_FALSE(direct.error.empty());
  EXPECT_EQ(query_mx_system("a..example.test", resolv_conf_.path()).outcome, DnsOutcome::Failure);

  EXPECT_EQ(describe(resolve("a..example.test")), describe(verdict(kFailed)));
  // Neither configuration can send a name with an empty label.
  EXPECT_EQ(dns_.total_queries(), 0);
  EXPECT_EQ(fallback_.total_queries(), 0);
}

// A resolver list that cannot be used at all is an "other failure": each pass then asks
// once through the system configuration, here the loopback resolv.conf.
TEST_F(MxLookupTest, OtherFailureAsksTheSystemConfiguration) {
  settings_.resolvers = {{"resolver.invalid", 53}};
  fallback_.set_mx("fallback.example.test",
                   {{30, "b.example.test"}, {20, "a.example.test"}, {20, "c.example.test"}});
  EXPECT_EQ(describe(resolve("fallback.example.test")), describe(host("a.example.test.")));
  EXPECT_EQ(fallback_.queries("fallback.example.test"), 1);

  // A fallback without records counts the pass, even a non-existent name.
  fallback_.set_rcode("gone.example.test", Rcode::NxDomain);
  EXPECT_EQ(describe(resolve("gone.example.test")), describe(verdict(kFailed)));
  EXPECT_EQ(fallback_.queries("gone.example.test"), 3);
}

struct SystemCase {
  const char* label;
  std::string conf;  // with PORT replaced by the fallback server's port
  const char* name;
  DnsOutcome outcome;
};

class SystemConfigurationTest : public MxLookupTest,
                                public ::testing::WithParamInterface<SystemCase> {};

TEST_P(SystemConfigurationTest, QueryThroughResolvConf) {
  fallback_.set_mx("sys.example.test", {{7, "mx.sys.example.test"}});
  fallback_.set_rcode("gone.example.test", Rcode::NxDomain);
  std::string text = GetParam().conf;
  for (auto at = text.find("PORT"); at != std::string::npos; at = text.find("PORT")) {
    text.replace(at, 4, std::to_string(fallback_.port()));
  }
  const ResolvConf conf(text);
  const DnsResult result = query_mx_system(GetParam().name, conf.path());
  EXPECT_EQ(result.outcome, GetParam().outcome) << result.error;
  if (result.outcome == DnsOutcome::Records) {
    EXPECT_EQ(result.records, (std::vector<MxRecord>{{7, "mx.sys.example.test."}}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SystemConfigurationTest,
    ::testing::Values(
        SystemCase{"PortedEntry", "nameserver 127.0.0.1:PORT\noptions timeout:1 attempts:1\n",
                   "sys.example.test", DnsOutcome::Records},
        SystemCase{"NxDomain", "nameserver 127.0.0.1:PORT\noptions timeout:1 attempts:1\n",
                   "gone.example.test", DnsOutcome::NxDomain},
        SystemCase{"SecondEntryAfterDeadServer",
                   "# loopback only\nnameserver 127.0.0.1:9\nnameserver 127.0.0.1:PORT\n"
                   "options timeout:1 attempts:1\n",
                   "sys.example.test", DnsOutcome::Records},
        SystemCase{"NothingListening", "nameserver 127.0.0.1:9\noptions timeout:1 attempts:1\n",
                   "sys.example.test", DnsOutcome::NoServer}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST_F(MxLookupTest, UnreadableSystemConfigurationIsAFailure) {
  const DnsResult result = query_mx_system("sys.example.test", "/nonexistent/morvanta/resolv.conf");
  EXPECT_EQ(result.outcome, DnsOutcome::Failure);
  EXPECT_EQ(fallback_.total_queries(), 0);
}

// Several servers asked in the given order: each is asked only after the one before
// it has failed, and a silent server ends the pass when its timeout is the lifetime.
TEST(DnsQueryOrder, ServersAreAskedOneAtATimeInOrder) {
  const std::string name = "order.example.test";
  DnsServer failing;
  DnsServer silent;
  DnsServer answering;
  failing.set_rcode(name, Rcode::ServFail);
  silent.set_silent(name);
  answering.set_mx(name, {{1, "mx.order.example.test"}});
  const Endpoint f{"127.0.0.1", failing.port()};
  const Endpoint s{"127.0.0.1", silent.port()};
  const Endpoint a{"127.0.0.1", answering.port()};

  struct Case {
    std::vector<Endpoint> servers;
    milliseconds server_timeout;
    milliseconds lifetime;
    DnsOutcome outcome;
    std::array<int, 3> asked;  // failing, silent, answering
  };
  const std::vector<Case> cases = {
      {{f, a}, kTimeout, kTimeout, DnsOutcome::Records, {1, 0, 1}},
      {{a, f}, kTimeout, kTimeout, DnsOutcome::Records, {0, 0, 1}},
      {{f, s, a}, kTimeout, kLongLifetime, DnsOutcome::Records, {1, 1, 1}},
      {{s, a}, kTimeout, kTimeout, DnsOutcome::Timeout, {0, 1, 0}},
      {{f, f}, kTimeout, kTimeout, DnsOutcome::NoServer, {2, 0, 0}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const auto& c = cases[i];
    const std::array<int, 3> before = {failing.queries(name), silent.queries(name),
                                       answering.queries(name)};
    const DnsResult result = query_mx(name, c.servers, c.server_timeout, c.lifetime);
    EXPECT_EQ(result.outcome, c.outcome) << result.error;
    EXPECT_EQ(failing.queries(name) - before[0], c.asked[0]);
    EXPECT_EQ(silent.queries(name) - before[1], c.asked[1]);
    EXPECT_EQ(answering.queries(name) - before[2], c.asked[2]);
  }
}

TEST(DnsQueryOrder, Ipv6Server) {
  DnsServer dns("::1");
  dns.set_mx("six.example.test", {{3, "mx6.example.test"}});
  const DnsResult result = query_mx("six.example.test", {{"::1", dns.port()}}, kTimeout, kTimeout);
  EXPECT_EQ(result.outcome, DnsOutcome::Records) << result.error;
  EXPECT_EQ(result.records, (std::vector<MxRecord>{{3, "mx6.example.test."}}));
}

TEST(DnsQueryOrder, EmptyServerListIsNoServer) {
  EXPECT_EQ(query_mx("x.example.test", {}, kTimeout, kTimeout).outcome, DnsOutcome::NoServer);
}

// Four servers that all fail: every pass visits each once, in an order that should be
// a uniform permutation. 1200 passes over 24 orders give about 50 of each; the chi-square
// bound 70 (23 degrees of freedom) is exceeded by chance with a probability below 1e-6.
TEST_F(MxLookupTest, EachPassShufflesTheServersUniformly) {
  const std::string name = "shuffle.example.test";
  constexpr int kServers = 4;
  constexpr int kCalls = 400;
  constexpr int kPasses = kCalls * 3;
  std::vector<std::unique_ptr<DnsServer>> servers;
  std::mutex mutex;
  std::string order;
  std::map<std::string, int> seen;
  settings_.resolvers.clear();
  // Every server answers at once; a generous lifetime keeps a loaded machine from ending
  // a pass before all four were asked, which would blur the permutations counted.
  settings_.dns_server_timeout = std::chrono::seconds(5);
  settings_.dns_lifetime = std::chrono::seconds(5);
  for (int i = 0; i < kServers; ++i) {
    servers.push_back(std::make_unique<DnsServer>());
    servers.back()->set_rcode(name, Rcode::ServFail);
    servers.back()->set_on_query([&, i](const std::string&, DnsServer::Transport) {
      std::lock_guard lock(mutex);
      order += static_cast<char>('a' + i);
      if (order.size() == kServers) {
        ++seen[order];
        order.clear();
      }
    });
    settings_.resolvers.push_back({"127.0.0.1", servers.back()->port()});
  }
  for (int call = 0; call < kCalls; ++call) {
    ASSERT_EQ(describe(resolve(name)), describe(verdict(kFailed)));
  }

  std::lock_guard lock(mutex);
  EXPECT_TRUE(order.empty());
  int passes = 0;
  for (const auto& [permutation, count] : seen) {
    EXPECT_EQ(std::set<char>(permutation.begin(), permutation.end()).size(),
              static_cast<std::size_t>(kServers))
        << permutation;
    passes += count;
  }
  EXPECT_EQ(passes, kPasses);
  EXPECT_EQ(seen.size(), 24u);
  const double expected = kPasses / 24.0;
  double chi_square = 0;
  for (const auto& [permutation, count] : seen) {
    chi_square += (count - expected) * (count - expected) / expected;
  }
  chi_square += static_cast<double>(24 - seen.size()) * expected;
  EXPECT_LT(chi_square, 70.0);
}

// The network drops while a query is under way (the server's handler takes the
// connectivity target down) and comes back when the check starts waiting: the pass is
// repeated and not counted.
TEST_F(MxLookupTest, NetworkLossDuringAQueryRepeatsThePassUncounted) {
  struct Case {
    const char* label;
    std::function<void(DnsServer&, const std::string&)> script;
    bool drop_before_first_pass;
    Result result;
    int queries;
  };
  const std::vector<Case> cases = {
      // 1 interrupted pass + 3 counted ones.
      {"servfail", [](DnsServer& d, const std::string& n) { d.set_rcode(n, Rcode::ServFail); },
       false, verdict(kFailed), 4},
      // The missing domain is only believed once the network has stayed up.
      {"nxdomain", [](DnsServer& d, const std::string& n) { d.set_rcode(n, Rcode::NxDomain); },
       false, verdict(kMissing), 2},
      {"timeout", [](DnsServer& d, const std::string& n) { d.set_silent(n); }, false,
       verdict(kFailed), 4},
      // Offline before the first pass: the wait comes first and costs no attempt.
      {"offline-first",
       [](DnsServer& d, const std::string& n) {
         d.set_mx(n, {{1, "mx.example.test"}});
       },
       true, host("mx.example.test."), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = std::string(c.label) + ".example.test";
    c.script(dns_, name);
    std::atomic<bool> dropped{false};
    if (c.drop_before_first_pass) {
      target_.set_up(false);
      dropped = true;
    } else {
      dns_.set_on_query([&](const std::string&, DnsServer::Transport) {
        if (!dropped.exchange(true)) target_.set_up(false);
      });
    }
    std::atomic<int> waits{0};
    std::thread restorer;
    const Result result = resolve(name, [&] {
      // Bring the network back from another thread while the check waits.
      if (waits++ == 0) restorer = std::thread([&] { target_.set_up(true); });
    });
    if (restorer.joinable()) restorer.join();
    dns_.set_on_query({});
    EXPECT_EQ(describe(result), describe(c.result));
    EXPECT_EQ(dns_.queries(name), c.queries);
    EXPECT_EQ(waits.load(), 1);
    EXPECT_TRUE(target_.is_up());
  }
}

// Each call has its own channel: many threads at once all get their own answers.
TEST_F(MxLookupTest, HundredThreadsAtOnce) {
  constexpr int kThreads = 100;
  for (int i = 0; i < kThreads; ++i) {
    const std::string name = "t" + std::to_string(i) + ".example.test";
    if (i % 4 == 3) {
      dns_.set_rcode(name, Rcode::NxDomain);
    } else {
      dns_.set_mx(name, {{20, "b" + name}, {10, "a" + name}});
    }
  }
  const EmailVerifier verifier(EmailVerifier::kDefaultFromEmail, settings_);
  std::vector<std::string> results(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        results[static_cast<std::size_t>(i)] =
            describe(verifier.resolve_mail_exchanger("t" + std::to_string(i) + ".example.test"));
      });
    }
  }
  for (int i = 0; i < kThreads; ++i) {
    const std::string name = "t" + std::to_string(i) + ".example.test";
    EXPECT_EQ(results[static_cast<std::size_t>(i)],
              describe(i % 4 == 3 ? verdict(kMissing) : host("a" + name + ".")));
  }
}

}  // namespace
