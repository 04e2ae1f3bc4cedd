#include "run/manual_reset_event.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace morvanta {

namespace {

TEST(ManualResetEvent, StartsAsAsked) {
  EXPECT_TRUE(ManualResetEvent().is_set());
  EXPECT_TRUE(ManualResetEvent(true).is_set());
  EXPECT_FALSE(ManualResetEvent(false).is_set());
}

// Passing through an open gate consumes nothing: it stays open for every later waiter.
TEST(ManualResetEvent, OpenGateLetsEveryWaiterThrough) {
  ManualResetEvent gate(true);
  for (int i = 0; i < 3; ++i) gate.wait();
  std::stop_source stop;
  EXPECT_TRUE(gate.wait(stop.get_token()));
  EXPECT_TRUE(gate.is_set());
}

// One set() wakes every thread waiting at the closed gate.
TEST(ManualResetEvent, SetWakesEveryWaiter) {
  ManualResetEvent gate(false);
  std::atomic<int> through = 0;
  std::vector<std::jthread> waiters;
  for (int i = 0; i < 8; ++i) {
    waiters.emplace_back([&, i] {
      if (i % 2 == 0) {
        gate.wait();
        ++through;
      } else {
        std::stop_source never;
        if (gate.wait(never.get_token())) ++through;
      }
    });
  }
  EXPECT_EQ(through, 0);
  gate.set();
  waiters.clear();  // joins
  EXPECT_EQ(through, 8);
}

// Clearing closes the gate again for those who come afterwards.
TEST(ManualResetEvent, ClearClosesItAgain) {
  ManualResetEvent gate(true);
  gate.clear();
  EXPECT_FALSE(gate.is_set());
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(gate.wait(stop.get_token()));
  gate.set();
  gate.clear();
  gate.set();
  EXPECT_TRUE(gate.is_set());
  gate.wait();
}

// A stop ends the wait at a closed gate, whether it comes before or during the wait; an
// open gate lets the waiter through even when the stop was requested too.
TEST(ManualResetEvent, StopEndsTheWaitAtAClosedGate) {
  ManualResetEvent gate(false);
  std::stop_source stop;
  std::atomic<bool> passed = true;
  std::thread waiter([&] { passed = gate.wait(stop.get_token()); });
  stop.request_stop();
  waiter.join();
  EXPECT_FALSE(passed);
  EXPECT_FALSE(gate.is_set());

  gate.set();
  EXPECT_TRUE(gate.wait(stop.get_token()));
}

// A stop that comes just as the gate opens never leaves the waiter hanging (the pause
// gate of a run that is resumed and closed at once: MinGW's libstdc++ hung in the
// condition's stop callback).
TEST(ManualResetEvent, AStopAsTheGateOpensNeverHangsTheWaiter) {
  constexpr int kRounds = 1000;
  // Shared, so that a waiter left behind hung never uses freed memory.
  struct Round {
    ManualResetEvent gate{false};
    std::stop_source stop;
    std::promise<void> ended;
  };
  for (int round = 0; round < kRounds; ++round) {
    auto r = std::make_shared<Round>();
    std::future<void> done = r->ended.get_future();
    std::thread waiter([r] {
      r->gate.wait(r->stop.get_token());
      r->ended.set_value();
    });
    if (round % 2 == 0) r->gate.set();
    r->stop.request_stop();
    if (round % 2 != 0) r->gate.set();
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      waiter.detach();
      FAIL() << "the waiter hung in round " << round;
    }
    waiter.join();
  }
}

}  // namespace

}  // namespace morvanta
