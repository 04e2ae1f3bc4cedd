/*
 * Checks how an exchanger's host name becomes a list of addresses: from the table in the settings
 * when the name is listed there, otherwise through the system resolver, which a temporary
 * resolv.conf points at a scripted DNS server. The fixture joins the server, the file and the
 * settings. Each test first adjusts the settings and the server's replies, then looks names up and
 * compares both the addresses and the error code.
 */
#include "verifier/exchanger_lookup.h"

#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include <asio/error.hpp>
#include <gtest/gtest.h>

#include "support/dns_server.h"
#include "support/loopback_settings.h"
#include "support/tcp_target.h"
#include "support/temp_resolv_conf.h"

namespace morvanta {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The exchanger's addresses from the settings, or from a scripted system resolver.
class ExchangerLookupTest : public ::testing::Test {
 protected:
  ExchangerLookupTest() : resolv_conf_(dns_.port()) {
    settings_ = loopback_settings(target_.port(), resolv_conf_.path());
  }

  ExchangerAddresses look_up(const std::string& host) const {
    return look_up_exchanger(settings_, host, Clock::now() + settings_.smtp_timeout);
  }

  TcpTarget target_;
  // Must stay declared before resolv_conf_: members are built in declaration order, and the
  // constructor passes this server's port to that one.
  DnsServer dns_;
  TempResolvConf resolv_conf_;
  VerifierSettings settings_;
};

TEST_F(ExchangerLookupTest, ListedNamesAndTheSystemResolver) {
  // The middle entry is no IP address and is expected to be dropped, so three entries give two
  // addresses, in their listed order.
  settings_.exchanger_hosts["listed.example.test."] = {"127.0.0.9", "not an address", "::1"};
  settings_.exchanger_hosts["empty.example.test."] = {};
  DnsServer::Reply address;
  address.answers.push_back(DnsServer::Record::a("", {192, 0, 2, 7}));
  dns_.set_reply("mx.example.test", address);
  dns_.set_rcode("gone.example.test", Rcode::NxDomain);
  const std::error_code none;
  const std::error_code not_found = asio::error::host_not_found;
  struct Case {
    const char* host;
    std::vector<std::string> addresses;
    std::error_code error;
  };
  const std::vector<Case> cases = {
      {"listed.example.test.", {"127.0.0.9", "::1"}, none},
      {"LISTED.Example.TEST.", {"127.0.0.9", "::1"}, none},
      {"empty.example.test.", {}, not_found},
      {".", {}, not_found},  // the null MX of RFC 7505
      {"mx.example.test.", {"192.0.2.7"}, none},
      {"gone.example.test.", {}, not_found},
  };
  for (const auto& c : cases) {
    const ExchangerAddresses found = look_up(c.host);
    EXPECT_EQ(found.addresses, c.addresses) << c.host;
    EXPECT_EQ(found.error, c.error) << c.host << ": " << found.error.message();
  }
  // Only the names that the settings do not list went to the resolver.
  EXPECT_EQ(dns_.queries("listed.example.test"), 0);
}

// However patient the system's resolver is told to be, the lookup ends at its deadline.
TEST_F(ExchangerLookupTest, ASilentResolverEndsAtTheDeadline) {
  dns_.set_silent("slow.example.test");
  // One query could wait 30 seconds here, a hundred times the 300 ms deadline given below.
  const TempResolvConf patient = TempResolvConf::holding(
      "nameserver 127.0.0.1:" + std::to_string(dns_.port()) + "\noptions timeout:30 attempts:5\n");
  settings_.system_resolv_conf = patient.path();
  const ExchangerAddresses found =
      look_up_exchanger(settings_, "slow.example.test.", Clock::now() + milliseconds(300));
  EXPECT_TRUE(found.addresses.empty());
  // Silence leaves open whether the name exists, so the error is the temporary one, not
  // host_not_found.
  EXPECT_EQ(found.error, std::error_code(asio::error::host_not_found_try_again))
      << found.error.message();
}

}  // namespace

}  // namespace morvanta
