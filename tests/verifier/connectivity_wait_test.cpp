#include "verifier/connectivity_wait.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/descriptor_squeeze.h"
#include "support/loopback_settings.h"
#include "support/tcp_target.h"
#include "support/temp_resolv_conf.h"
#include "utils/net/net_errors.h"
#include "verifier/verification_cancelled.h"

namespace morvanta {

namespace {

using namespace std::chrono_literals;

// The wait as a check has it: probing the settings' target on loopback.
class WaitForInternet : public ::testing::Test {
 protected:
  ConnectivityWait make_wait() {
    return ConnectivityWait(loopback_settings(target_.port(), resolv_conf_.path()),
                            [this] { ++waits_; });
  }

  TcpTarget target_;
  TempResolvConf resolv_conf_;
  std::atomic<int> waits_ = 0;
};

TEST_F(WaitForInternet, ReturnsFalseAtOnceWhenOnline) {
  const ConnectivityWait wait = make_wait();
  EXPECT_FALSE(wait.wait());
  EXPECT_EQ(waits_, 0);
}

TEST_F(WaitForInternet, BlocksWhileOfflineAndReturnsTrueWhenBack) {
  target_.set_up(false);
  const ConnectivityWait wait = make_wait();
  std::atomic<bool> returned = false;
  std::thread waiter([&] {
    EXPECT_TRUE(wait.wait());
    returned = true;
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(returned);
  target_.set_up(true);
  waiter.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(waits_, 1);
}

TEST_F(WaitForInternet, CancelledWaitThrowsPromptly) {
  target_.set_up(false);
  const ConnectivityWait wait = make_wait();
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  EXPECT_THROW(static_cast<void>(wait.wait(stop.get_token())), VerificationCancelled);
  stopper.join();
}

// A probe that this computer cannot make (no descriptor left) says nothing about the
// network: past the local-failure budget the wait ends with that failure, and it never
// says it waits for the network.
TEST_F(WaitForInternet, LackOfDescriptorsEndsTheWaitWithTheFailure) {
#ifdef MORVANTA_UBSAN_NEEDS_DESCRIPTORS
  GTEST_SKIP() << "UBSan's vptr check needs descriptors of its own";
#endif
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no per-process descriptor limit";
#else
  VerifierSettings settings = loopback_settings(target_.port(), resolv_conf_.path());
  settings.local_failure_budget = 300ms;
  const ConnectivityWait wait(settings, [this] { ++waits_; });
  // Bounds the wait should it wait for the network instead.
  std::stop_source stop;
  std::jthread stopper([&](const std::stop_token& own) {
    for (int i = 0; i < 500 && !own.stop_requested(); ++i) std::this_thread::sleep_for(10ms);
    stop.request_stop();
  });
  std::string failure;
  {
    DescriptorSqueeze squeeze;
    ASSERT_TRUE(squeeze.ok());
    try {
      static_cast<void>(wait.wait(stop.get_token()));
      failure = "the wait returned";
    } catch (const LocalResourceError& error) {
      failure = error.what();
    } catch (const VerificationCancelled&) {
      failure = "the wait lasted until it was cancelled";
    }
    ASSERT_TRUE(squeeze.restore());
  }
  stopper.request_stop();
  EXPECT_EQ(failure, "Too many open files on this computer");
  EXPECT_EQ(waits_, 0);
#endif
}

// With a probe of its own: one wait per outage, however many probes fail in it, and the
// probe is asked again until it answers.
// The target alone decides while it answers; when it does not, any fallback that does
// counts as online, so a network that blocks only the target is not taken for offline.
TEST(ProbeConnectivity, FallsBackOnTheOtherTargets) {
  TcpTarget target;
  TcpTarget other;
  TcpTarget third;
  const TempResolvConf resolv_conf;
  VerifierSettings settings = loopback_settings(target.port(), resolv_conf.path());
  const Endpoint o{"127.0.0.1", other.port()};
  const Endpoint t{"127.0.0.1", third.port()};
  struct Case {
    bool target_up;
    bool other_up;
    std::vector<Endpoint> fallbacks;
    bool online;
  };
  const std::vector<Case> cases = {
      {true, false, {o}, true},   {false, true, {o}, true}, {false, true, {t, o}, true},
      {false, false, {o}, false}, {false, true, {}, false},
  };
  third.set_up(false);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    target.set_up(cases[i].target_up);
    other.set_up(cases[i].other_up);
    settings.probe_fallbacks = cases[i].fallbacks;
    EXPECT_EQ(probe_connectivity(settings), cases[i].online);
  }
}

// The built-in fallbacks are the six public resolvers other than the target's, at their
// DNS port.
TEST(ProbeConnectivity, BuiltInFallbacksAreTheOtherResolvers) {
  const VerifierSettings built_in;
  ASSERT_EQ(built_in.probe_fallbacks.size(), built_in.resolvers.size() - 1);
  for (const auto& fallback : built_in.probe_fallbacks) {
    EXPECT_NE(fallback.host, built_in.probe.host);
    EXPECT_EQ(fallback.port, kDnsPort);
  }
}

TEST(ConnectivityWait, ProbesUntilTheNetworkAnswersAndCountsOneWait) {
  int probes = 0;
  int waits = 0;
  const ConnectivityWait wait([&] { return ++probes > 4; }, 0ms, [&] { ++waits; });
  EXPECT_TRUE(wait.wait());
  EXPECT_EQ(probes, 5);
  EXPECT_EQ(waits, 1);
}

// A stop requested before the network went away ends the wait after its first probe.
TEST(ConnectivityWait, StopRequestedBeforehandEndsTheWaitAtOnce) {
  int probes = 0;
  const ConnectivityWait wait([&] { return ++probes < 0; }, std::chrono::hours(1));
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(static_cast<void>(wait.wait(stop.get_token())), VerificationCancelled);
  EXPECT_EQ(probes, 1);
}

}  // namespace

}  // namespace morvanta
