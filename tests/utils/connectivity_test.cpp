#include "utils/connectivity.h"

#include <gtest/gtest.h>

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

}  // namespace
