#include "utils/connectivity.h"

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/descriptor_squeeze.h"
#include "support/dns_server.h"
#include "support/tcp_states.h"
#include "support/tcp_target.h"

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
#endif

}  // namespace
