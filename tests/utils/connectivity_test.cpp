#include "utils/net/connectivity.h"

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "support/descriptor_squeeze.h"
#include "support/dns_server.h"
#include "support/tcp_states.h"
#include "support/tcp_target.h"
#include "utils/net/net_errors.h"

namespace morvanta {

namespace {

TEST(CheckInternetConnection, TrueWhenTheTargetAccepts) {
  TcpTarget target;
  EXPECT_TRUE(check_internet_connection("127.0.0.1", target.port()));
}

TEST(CheckInternetConnection, FalseOnRefusalAndBadInputNeverThrows) {
  TcpTarget target;
  target.set_up(false);
  EXPECT_FALSE(check_internet_connection("127.0.0.1", target.port()));
  // IPv4 only: the IPv6 loopback is not an IPv4 address.
  EXPECT_FALSE(check_internet_connection("::1", target.port()));
  EXPECT_FALSE(check_internet_connection("127.0.0.1", 0));
}

// Several targets at once: any one that accepts is enough; none, or no target, is offline.
TEST(CheckAnyConnection, TrueWhenAnyTargetAccepts) {
  TcpTarget up;
  TcpTarget down;
  down.set_up(false);
  const ProbeTarget u{"127.0.0.1", up.port()};
  const ProbeTarget d{"127.0.0.1", down.port()};
  const ProbeTarget bad{"::1", up.port()};
  struct Case {
    std::vector<ProbeTarget> targets;
    bool online;
  };
  const std::vector<Case> cases = {
      {{u}, true},      {{d, u}, true},  {{d, d, d, d, d, u}, true},
      {{bad, u}, true}, {{d, d}, false}, {{d}, false},
      {{bad}, false},   {{}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    EXPECT_EQ(check_any_connection(cases[i].targets), cases[i].online);
  }
}

// A resolver's TCP port waits for a query, so the probe is the side that closes; a normal
// close would leave every probe in TIME_WAIT here and a long run out of local ports.
TEST(CheckInternetConnection, LeavesNoTimeWaitBehind) {
  DnsServer resolver;
  // A port the OS hands out again may still have TIME_WAIT sockets of an earlier test
  // process toward it; those only expire, never grow.
  const auto before = client_sockets_toward({{"127.0.0.1", resolver.port()}});
  if (!before) GTEST_SKIP() << "no /proc/net/tcp on this system";
  constexpr int kProbes = 200;
  for (int i = 0; i < kProbes; ++i)
    ASSERT_TRUE(check_internet_connection("127.0.0.1", resolver.port()));
  EXPECT_LE(client_sockets_toward({{"127.0.0.1", resolver.port()}})->time_wait, before->time_wait);
}

#ifndef _WIN32
// A probe that cannot make its socket for want of a descriptor learns nothing about the
// network: it tries again, and finds the target up once descriptors are free again.
TEST(CheckInternetConnection, ShortOfDescriptorsIsNotOffline) {
#ifdef MORVANTA_UBSAN_NEEDS_DESCRIPTORS
  GTEST_SKIP() << "UBSan's vptr check needs descriptors of its own";
#endif
  TcpTarget target;
  DescriptorSqueeze squeeze;
  ASSERT_TRUE(squeeze.ok());
  // Descriptors come back a little later, as when other checks end.
  std::thread release([&squeeze] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    squeeze.restore();
  });
  const bool up = check_internet_connection("127.0.0.1", target.port());
  release.join();
  EXPECT_TRUE(up);
}

class ProbeWithSpareDescriptors : public ::testing::TestWithParam<int> {};

// However few descriptors are left, a probe of a target that is up either connects or
// tells the lack: the I/O context's own descriptors (epoll, eventfd, timerfd) may be made
// and the socket then not, and that is no unanswered probe.
TEST_P(ProbeWithSpareDescriptors, AnswersOrTellsTheLack) {
#ifdef MORVANTA_UBSAN_NEEDS_DESCRIPTORS
  GTEST_SKIP() << "UBSan's vptr check needs descriptors of its own";
#endif
  // A listener that never accepts: the connection completes in its backlog, and nothing on
  // the target's side takes a descriptor while the probe runs.
  asio::io_context io;
  asio::ip::tcp::acceptor listener(io, {asio::ip::address_v4::loopback(), 0});
  const std::uint16_t port = listener.local_endpoint().port();
  ProbeOutcome outcome;
  {
    DescriptorSqueeze squeeze(GetParam());
    ASSERT_TRUE(squeeze.ok());
    outcome = probe_any({ProbeTarget{"127.0.0.1", port}}, std::chrono::milliseconds(2000));
    ASSERT_TRUE(squeeze.restore());
  }
  EXPECT_TRUE(outcome.reachable || outcome.local_failure)
      << "an unanswered probe with " << GetParam() << " descriptors free";
  if (!outcome.reachable) {
    EXPECT_EQ(local_resource_text(outcome.local_failure), "Too many open files on this computer");
  }
}

// None free, then one to four: the I/O context's descriptors and the socket, one by one.
INSTANTIATE_TEST_SUITE_P(Spare, ProbeWithSpareDescriptors, ::testing::Range(0, 5));
#endif

}  // namespace

}  // namespace morvanta
