#include "verifier/local_failure_wait.h"

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>

#include <asio/error.hpp>
#include <gtest/gtest.h>

#include "utils/net/net_errors.h"
#include "verifier/email_verifier.h"

namespace morvanta {

namespace {

using std::chrono::milliseconds;

// Once the budget is slept, the next local failure ends the check with an error that names
// the lack on this computer, never with a verdict about the address.
TEST(LocalFailureWait, SpentBudgetThrowsTheLocalCause) {
  LocalFailureWait wait({}, milliseconds(60));
  int pauses = 0;
  try {
    while (true) {
      wait.pause(asio::error::no_descriptors);
      ++pauses;
    }
  } catch (const LocalResourceError& error) {
    EXPECT_STREQ(error.what(), "Too many open files on this computer");
    EXPECT_EQ(error.code(), std::error_code(asio::error::no_descriptors));
  }
  // Pauses of 5-10, 10-20 and 20-40 ms, then the rest of the budget.
  EXPECT_GE(pauses, 3);
  EXPECT_EQ(wait.budget_left(), milliseconds(0));
}

TEST(LocalFailureWait, StopEndsTheWait) {
  std::stop_source before;
  before.request_stop();
  LocalFailureWait stopped(before.get_token());
  EXPECT_THROW(stopped.pause(asio::error::no_descriptors), VerificationCancelled);

  // A stop during the pauses ends them with the same exception, long before the budget.
  std::stop_source during;
  LocalFailureWait waiting(during.get_token());
  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(50));
    during.request_stop();
  });
  EXPECT_THROW(while (true) waiting.pause(asio::error::no_descriptors), VerificationCancelled);
  stopper.join();
  EXPECT_GT(waiting.budget_left(), milliseconds(0));
}

}  // namespace

}  // namespace morvanta
