#include "verifier/connectivity_wait.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/loopback_settings.h"
#include "support/tcp_target.h"
#include "support/temp_resolv_conf.h"
#include "verifier/verification_cancelled.h"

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
  EXPECT_THROW(wait.wait(stop.get_token()), VerificationCancelled);
  stopper.join();
}

// With a probe of its own: one wait per outage, however many probes fail in it, and the
// probe is asked again until it answers.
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
  EXPECT_THROW(wait.wait(stop.get_token()), VerificationCancelled);
  EXPECT_EQ(probes, 1);
}

}  // namespace
