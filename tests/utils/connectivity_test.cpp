#include "utils/connectivity.h"

#include <set>

#include <gtest/gtest.h>

#include "support/dns_server.h"
#include "support/socket_table.h"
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

// A resolver's TCP port waits for a query, so the probe is the side that closes; a normal
// close would leave every probe in TIME_WAIT here and a long run out of local ports.
TEST(CheckInternetConnection, LeavesNoTimeWaitBehind) {
  DnsServer resolver;
  constexpr int kProbes = 200;
  for (int i = 0; i < kProbes; ++i)
    ASSERT_TRUE(check_internet_connection("127.0.0.1", resolver.port()));
  EXPECT_EQ(client_time_waits(resolver.port(), {resolver.port()}), 0u);
}

}  // namespace
