#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/loopback_settings.h"
#include "support/tcp_target.h"
#include "verifier/email_verifier.h"

namespace {

using namespace std::chrono_literals;

EmailVerifier make_verifier(const TcpTarget& target, std::atomic<int>* waits = nullptr) {
  return EmailVerifier(EmailVerifier::kDefaultFromEmail,
                       loopback_settings(target.port(), write_resolv_conf(0)), [waits] {
                         if (waits != nullptr) ++*waits;
                       });
}

TEST(WaitForInternet, ReturnsFalseAtOnceWhenOnline) {
  TcpTarget target;
  std::atomic<int> waits = 0;
  auto verifier = make_verifier(target, &waits);
  EXPECT_FALSE(verifier._wait_for_internet());
  EXPECT_EQ(waits, 0);
}

TEST(WaitForInternet, BlocksWhileOfflineAndReturnsTrueWhenBack) {
  TcpTarget target;
  target.set_up(false);
  std::atomic<int> waits = 0;
  auto verifier = make_verifier(target, &waits);
  std::atomic<bool> returned = false;
  std::thread waiter([&] {
    EXPECT_TRUE(verifier._wait_for_internet());
    returned = true;
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(returned);
  target.set_up(true);
  waiter.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(waits, 1);
}

TEST(WaitForInternet, CancelledWaitThrowsPromptly) {
  TcpTarget target;
  target.set_up(false);
  auto verifier = make_verifier(target);
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  EXPECT_THROW(verifier._wait_for_internet(stop.get_token()), VerificationCancelled);
  stopper.join();
}

}  // namespace
