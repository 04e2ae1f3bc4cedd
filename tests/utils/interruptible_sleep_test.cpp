#include "utils/net/interruptible_sleep.h"

#include <chrono>
#include <future>
#include <memory>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

namespace morvanta {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The whole sleep without a stop; none once the stop was requested; a stop during it ends
// it at once.
TEST(InterruptibleSleep, EndsAtItsTimeOrAtTheStop) {
  std::stop_source stop;
  auto start = Clock::now();
  EXPECT_TRUE(sleep_unless_stopped(stop.get_token(), 30ms));
  EXPECT_GE(Clock::now() - start, 30ms);
  EXPECT_TRUE(sleep_unless_stopped(std::stop_token(), 1ms));

  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  start = Clock::now();
  EXPECT_FALSE(sleep_unless_stopped(stop.get_token(), 1h));
  EXPECT_LT(Clock::now() - start, 10s);
  stopper.join();
  EXPECT_FALSE(sleep_unless_stopped(stop.get_token(), 1h));
}

// A sleep that ends by itself just as the stop comes returns: with MinGW's libstdc++ the
// condition's stop callback, removed while the stop request ran it, once hung there one
// round in a hundred under Wine.
TEST(InterruptibleSleep, ASleepEndingAsTheStopComesReturns) {
  constexpr int kRounds = 1000;
  // Shared, so that a sleeper left behind hung never uses freed memory.
  struct Round {
    std::stop_source stop;
    std::promise<void> ended;
  };
  for (int round = 0; round < kRounds; ++round) {
    auto r = std::make_shared<Round>();
    std::future<void> done = r->ended.get_future();
    std::thread sleeper([r] {
      sleep_unless_stopped(r->stop.get_token(), 1ms);
      r->ended.set_value();
    });
    std::this_thread::sleep_for(std::chrono::microseconds(900 + round % 200));
    r->stop.request_stop();
    if (done.wait_for(10s) != std::future_status::ready) {
      sleeper.detach();
      FAIL() << "the sleeper hung in round " << round;
    }
    sleeper.join();
  }
}

}  // namespace

}  // namespace morvanta
