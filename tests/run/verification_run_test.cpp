#include "run/verification_run.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "held_check.h"
#include "recording_observer.h"
#include "support/loopback_settings.h"
#include "support/tcp_target.h"
#include "support/temp_resolv_conf.h"
#include "verifier/email_verifier.h"

namespace morvanta {

namespace {

using Kind = RunEvent::Kind;
using namespace std::chrono_literals;

// Long enough that only a hang reaches it.
constexpr auto kFailureDeadline = std::chrono::seconds(20);

// Addresses "ok0@example.test", "no1@example.test", ...: every other one is valid for
// HeldCheck's scripted verdicts.
std::vector<std::string> addresses(std::size_t n, const std::string& domain = "example.test") {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back((i % 2 == 0 ? "ok" : "no") + std::to_string(i) + "@" + domain);
  }
  return out;
}

std::vector<std::string> row_emails(const std::vector<RunEvent>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.text);
  return out;
}

std::multiset<std::string> as_multiset(const std::vector<std::string>& list) {
  return {list.begin(), list.end()};
}

// Each test has a connectivity target that is up, so that the network monitor sees the
// network, and a held check; the engine is made by the test and destroyed before the rest.
class RunTest : public ::testing::Test {
 protected:
  void make_run(VerificationRun::CheckFunction function = {},
                VerificationRun::CapacityFunction capacity = {}) {
    run_ = std::make_unique<VerificationRun>(function ? std::move(function) : check_.function(),
                                             settings(), observer_, std::move(capacity));
  }
  VerifierSettings settings() const {
    return loopback_settings(target_.port(), resolv_conf_.path());
  }
  void TearDown() override {
    check_.release_all();
    run_.reset();
  }

  TcpTarget target_;
  TempResolvConf resolv_conf_;
  HeldCheck check_;
  RecordingObserver observer_;
  std::unique_ptr<VerificationRun> run_;
};

// ----- a run that completes

class CompletedRun : public RunTest, public ::testing::WithParamInterface<int> {};

TEST_P(CompletedRun, GivesEveryAddressExactlyOneVerdictAndEndsAtOne) {
  const int workers = GetParam();
  check_.set_holding(false);
  make_run();
  const auto list = addresses(300);
  ASSERT_TRUE(run_->set_emails_to_verify(list));
  ASSERT_TRUE(run_->start(workers));
  run_->wait_for_driver();

  const RunId id = run_->generation();
  const auto events = observer_.events();
  const auto statuses = select(events, Kind::kStatus, id);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.front().status, RunStatus::verifying_with(workers));

  // One verdict per address: checked once, one row each, in the lists once.
  const auto rows = select(events, Kind::kRow, id);
  EXPECT_EQ(as_multiset(check_.calls()), as_multiset(list));
  EXPECT_EQ(as_multiset(row_emails(rows)), as_multiset(list));
  for (const auto& row : rows) EXPECT_EQ(row.verdict, HeldCheck::scripted_verdict(row.text));
  EXPECT_EQ(run_->counts(), (ResultCounts{150, 150}));
  const auto verified = run_->copy_verified();
  EXPECT_TRUE(std::all_of(verified.begin(), verified.end(),
                          [](const std::string& e) { return e.starts_with("ok"); }));

  // With one worker the addresses are checked, shown and listed in the list's order.
  if (workers == 1) {
    EXPECT_EQ(check_.calls(), list);
    EXPECT_EQ(row_emails(rows), list);
  }

  // Progress comes in counting order, one step per address, and ends at 1.
  const auto progress = select(events, Kind::kProgress, id);
  ASSERT_EQ(progress.size(), list.size());
  for (std::size_t i = 0; i < progress.size(); ++i) {
    EXPECT_DOUBLE_EQ(progress[i].fraction,
                     static_cast<double>(i + 1) / static_cast<double>(list.size()));
  }
  EXPECT_EQ(progress.back().fraction, 1.0);

  // The driver ends with: completion with the total, its return.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].kind, Kind::kComplete);
  EXPECT_EQ(events[events.size() - 2].total, list.size());
  EXPECT_EQ(events.back().kind, Kind::kDriverReturned);
  EXPECT_FALSE(run_->is_verifying());
  EXPECT_TRUE(run_->is_current(id, ReportKind::completion));
  EXPECT_FALSE(run_->is_current(id, ReportKind::status));
}

INSTANTIATE_TEST_SUITE_P(Workers, CompletedRun, ::testing::Values(1, 10, 100));

TEST_F(RunTest, PausesAndResumesDuringALargeRunLoseNothing) {
  make_run([](const std::string& email, std::stop_token) {
    std::this_thread::sleep_for(1ms);
    return HeldCheck::scripted_verdict(email);
  });
  const auto list = addresses(600);
  ASSERT_TRUE(run_->set_emails_to_verify(list));
  ASSERT_TRUE(run_->start(20));
  // Whenever the pauses fall, each address is checked once and the run completes.
  for (int i = 0; i < 20; ++i) {
    run_->toggle_pause();
    std::this_thread::sleep_for(2ms);
    if (run_->is_paused()) run_->toggle_pause();
    std::this_thread::sleep_for(1ms);
  }
  run_->wait_for_driver();

  const RunId id = run_->generation();
  EXPECT_EQ(as_multiset(row_emails(observer_.of(Kind::kRow, id))), as_multiset(list));
  EXPECT_EQ(run_->counts(), (ResultCounts{300, 300}));
  EXPECT_EQ(observer_.of(Kind::kProgress, id).size(), list.size());
  EXPECT_EQ(observer_.of(Kind::kProgress, id).back().fraction, 1.0);
  EXPECT_EQ(observer_.of(Kind::kComplete, id).size(), 1u);
}

TEST_F(RunTest, StopDuringALargeRunRecordsEachAddressAtMostOnce) {
  make_run([](const std::string& email, std::stop_token) {
    std::this_thread::sleep_for(1ms);
    return HeldCheck::scripted_verdict(email);
  });
  ASSERT_TRUE(run_->set_emails_to_verify(addresses(600)));
  ASSERT_TRUE(run_->start(20));
  ASSERT_TRUE(observer_.wait_for(Kind::kRow, 50));
  ASSERT_TRUE(run_->stop());
  run_->wait_for_driver();

  const auto rows = row_emails(observer_.of(Kind::kRow));
  const auto unique = std::set<std::string>(rows.begin(), rows.end());
  EXPECT_EQ(unique.size(), rows.size());
  const ResultCounts counts = run_->counts();
  EXPECT_EQ(counts.verified + counts.failed, rows.size());
  // Counted only before the stop: never more progress steps than rows.
  EXPECT_LE(observer_.of(Kind::kProgress).size(), rows.size());
  EXPECT_TRUE(observer_.of(Kind::kComplete).empty());
}

TEST_F(RunTest, StartNeedsAddressesAndNoActiveRun) {
  make_run();
  EXPECT_FALSE(run_->start(4));  // nothing imported
  ASSERT_TRUE(run_->set_emails_to_verify({}));
  EXPECT_FALSE(run_->start(4));  // an empty import
  ASSERT_TRUE(run_->set_emails_to_verify(addresses(2)));
  ASSERT_TRUE(run_->start(4));
  EXPECT_FALSE(run_->start(4));                                 // already running
  EXPECT_FALSE(run_->set_emails_to_verify(addresses(1, "x")));  // no import during a run
  EXPECT_EQ(run_->total(), 2u);
  run_->close();
  check_.release_all();
  run_->wait_for_driver();
  EXPECT_FALSE(run_->start(4));  // closed for good
  EXPECT_TRUE(observer_.of(Kind::kComplete).empty());
}

// ----- descriptors

// When the descriptors allow fewer checks than there are workers, no more checks than that
// are under way at once; the others wait without having begun, and a Stop ends the wait.
TEST_F(RunTest, NeverMoreChecksAtOnceThanTheDescriptorsAllow) {
  std::size_t asked_for = 0;
  make_run({}, [&asked_for](std::size_t workers) {
    asked_for = workers;
    return std::size_t{2};
  });
  ASSERT_TRUE(run_->set_emails_to_verify(addresses(6)));
  ASSERT_TRUE(run_->start(10));
  EXPECT_EQ(asked_for, 6u);  // the pool never has more workers than addresses
  ASSERT_TRUE(check_.wait_for_calls(2));
  std::this_thread::sleep_for(100ms);  // room for a third check to begin, were it let
  EXPECT_EQ(check_.calls().size(), 2u);

  check_.release(0);
  ASSERT_TRUE(check_.wait_for_calls(3));
  EXPECT_EQ(check_.calls().size(), 3u);

  ASSERT_TRUE(run_->stop());
  check_.release_all();
  run_->wait_for_driver();
  EXPECT_EQ(check_.calls().size(), 3u);
  EXPECT_EQ(observer_.of(Kind::kRow).size(), 3u);
}

// The status still names the workers the user chose.
TEST_F(RunTest, FewerSlotsKeepTheWorkerCountInTheStatus) {
  make_run({}, [](std::size_t) { return std::size_t{1}; });
  ASSERT_TRUE(run_->set_emails_to_verify(addresses(20)));
  ASSERT_TRUE(run_->start(10));
  ASSERT_TRUE(observer_.wait_for_status(RunStatus::verifying_with(10), 1));
}

// ----- pause

TEST_F(RunTest, PauseHoldsBackTasksNotBegunWhileChecksUnderWayFinish) {
  make_run();
  ASSERT_TRUE(run_->set_emails_to_verify(addresses(5)));
  ASSERT_TRUE(run_->start(2));
  ASSERT_TRUE(check_.wait_for_calls(2));

  ASSERT_TRUE(run_->toggle_pause());
  EXPECT_FALSE(run_->pause_gate_open());
  check_.release(0);
  check_.release(1);
  // Both checks under way end and are counted; both workers then take the next task, find
  // the gate closed and say so, and no third check begins.
  ASSERT_TRUE(observer_.wait_for(Kind::kProgress, 2));
  ASSERT_TRUE(observer_.wait_for_status({RunStatus::Kind::paused}, 2));
  EXPECT_EQ(observer_.of(Kind::kRow).size(), 2u);
  EXPECT_EQ(check_.calls().size(), 2u);

  EXPECT_FALSE(run_->toggle_pause());  // resume
  ASSERT_TRUE(check_.wait_for_calls(4));
  check_.release_all();
  run_->wait_for_driver();
  EXPECT_EQ(observer_.of(Kind::kRow).size(), 5u);
  EXPECT_EQ(observer_.of(Kind::kProgress).back().fraction, 1.0);
  EXPECT_EQ(observer_.of(Kind::kComplete).size(), 1u);
}

TEST_F(RunTest, RunWithFewerAddressesThanWorkersPausedAfterAllBeganCompletes) {
  make_run();
  ASSERT_TRUE(run_->set_emails_to_verify(addresses(3)));
  ASSERT_TRUE(run_->start(10));
  ASSERT_TRUE(check_.wait_for_calls(3));
  ASSERT_TRUE(run_->toggle_pause());
  check_.release_all();
  run_->wait_for_driver();

  const auto complete = observer_.of(Kind::kComplete);
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete.front().total, 3u);
  EXPECT_EQ(observer_.of(Kind::kProgress).back().fraction, 1.0);
  // The run ends paused: the flag and the closed gate stay until the next Start or Reset.
  EXPECT_FALSE(run_->is_verifying());
  EXPECT_TRUE(run_->is_paused());
  EXPECT_FALSE(run_->pause_gate_open());
  run_->reset();
  EXPECT_FALSE(run_->is_paused());
  EXPECT_TRUE(run_->pause_gate_open());
}

// ----- stop and close

enum class Ending { kStop, kClose };

std::string ending_name(const ::testing::TestParamInfo<Ending>& info) {
  return info.param == Ending::kStop ? "Stop" : "Close";
}

class EndedWhilePaused : public RunTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(EndedWhilePaused, EndsWaitingTasksUncountedAndAnnouncesNothing) {
  make_run();
  ASSERT_TRUE(run_->set_emails_to_verify(addresses(3)));
  ASSERT_TRUE(run_->start(1));
  ASSERT_TRUE(check_.wait_for_calls(1));
  ASSERT_TRUE(run_->toggle_pause());
  check_.release(0);
  ASSERT_TRUE(
      observer_.wait_for_status({RunStatus::Kind::paused}));  // the second task waits at the gate

  if (GetParam() == Ending::kStop) {
    EXPECT_TRUE(run_->stop());
  } else {
    run_->close();
  }
  EXPECT_TRUE(run_->pause_gate_open());
  run_->wait_for_driver();

  EXPECT_EQ(check_.calls().size(), 1u);  // the waiting tasks ended without a check
  ASSERT_EQ(observer_.of(Kind::kProgress).size(), 1u);
  EXPECT_DOUBLE_EQ(observer_.of(Kind::kProgress).front().fraction, 1.0 / 3);
  EXPECT_EQ(observer_.of(Kind::kRow).size(), 1u);
  EXPECT_TRUE(observer_.of(Kind::kComplete).empty());
  EXPECT_EQ(observer_.of(Kind::kDriverReturned).size(), 1u);
  EXPECT_TRUE(run_->is_paused());
  EXPECT_EQ(run_->user_stopped(), GetParam() == Ending::kStop);
  EXPECT_FALSE(run_->stop());  // nothing left to stop
}

INSTANTIATE_TEST_SUITE_P(Endings, EndedWhilePaused,
                         ::testing::Values(Ending::kStop, Ending::kClose), ending_name);

TEST_F(RunTest, LateVerdictsAfterStopAddRowsAndCountersButNoProgress) {
  make_run();
  ASSERT_TRUE(run_->set_emails_to_verify(addresses(3)));
  ASSERT_TRUE(run_->start(2));
  ASSERT_TRUE(check_.wait_for_calls(2));
  const RunId id = run_->generation();
  ASSERT_TRUE(run_->stop());
  EXPECT_TRUE(run_->user_stopped());
  EXPECT_FALSE(run_->is_verifying());

  check_.release(0);
  check_.release(1);
  run_->wait_for_driver();

  EXPECT_EQ(check_.calls().size(), 2u);  // the third task ended without a check
  const auto rows = observer_.of(Kind::kRow, id);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(run_->counts(), (ResultCounts{1, 1}));
  EXPECT_EQ(run_->copy_verified(), std::vector<std::string>{"ok0@example.test"});
  EXPECT_EQ(run_->copy_failed(), std::vector<std::string>{"no1@example.test"});
  EXPECT_EQ(observer_.of(Kind::kCounts, id).size(), 2u);
  EXPECT_TRUE(observer_.of(Kind::kProgress).empty());
  EXPECT_TRUE(observer_.of(Kind::kComplete).empty());
  EXPECT_TRUE(run_->is_current(id, ReportKind::result));
  EXPECT_FALSE(run_->is_current(id, ReportKind::completion));
}

// ----- the next run

TEST_F(RunTest, NewRunSendsNoProgressUntilItsFirstCheckIsCounted) {
  check_.set_holding(false);
  make_run();
  ASSERT_TRUE(run_->set_emails_to_verify(addresses(4)));
  ASSERT_TRUE(run_->start(2));
  run_->wait_for_driver();
  const RunId first = run_->generation();
  ASSERT_EQ(observer_.of(Kind::kProgress, first).back().fraction, 1.0);

  check_.set_holding(true);
  ASSERT_TRUE(run_->start(2));
  const RunId second = run_->generation();
  EXPECT_NE(second, first);
  EXPECT_EQ(run_->counts(), (ResultCounts{0, 0}));  // Start empties the lists
  ASSERT_TRUE(check_.wait_for_calls(4 + 2));
  ASSERT_TRUE(observer_.wait_for(Kind::kStatus, 1, second));
  EXPECT_TRUE(observer_.of(Kind::kProgress, second).empty());

  check_.release(4);
  ASSERT_TRUE(observer_.wait_for(Kind::kProgress, 1, second));
  EXPECT_DOUBLE_EQ(observer_.of(Kind::kProgress, second).front().fraction, 0.25);
}

enum class After { kStart, kReset, kImport };

std::string after_name(const ::testing::TestParamInfo<After>& info) {
  switch (info.param) {
    case After::kStart:
      return "Start";
    case After::kReset:
      return "Reset";
    case After::kImport:
      return "Import";
  }
  return "";
}

class StoppedRunLateVerdicts : public RunTest, public ::testing::WithParamInterface<After> {};

TEST_P(StoppedRunLateVerdicts, AreDroppedAndNeverTouchWhatCameAfter) {
  make_run();
  const auto list = addresses(2);
  ASSERT_TRUE(run_->set_emails_to_verify(list));
  ASSERT_TRUE(run_->start(2));
  ASSERT_TRUE(check_.wait_for_calls(2));
  const RunId stopped = run_->generation();
  ASSERT_TRUE(run_->stop());

  switch (GetParam()) {
    case After::kStart:
      ASSERT_TRUE(run_->start(2));  // the same list again, while the old checks are held
      ASSERT_TRUE(check_.wait_for_calls(4));
      break;
    case After::kReset:
      run_->reset();
      break;
    case After::kImport:
      ASSERT_TRUE(run_->set_emails_to_verify(addresses(3, "other.test")));
      break;
  }
  const RunId after = run_->generation();
  EXPECT_NE(after, stopped);

  check_.release(0, {VerdictKind::valid, "Valid"});
  check_.release(1, {VerdictKind::valid, "Valid"});
  ASSERT_TRUE(observer_.wait_for(Kind::kDriverReturned, 1, stopped));

  // Nothing of the stopped run reached the lists or the screen after it was stopped.
  EXPECT_TRUE(observer_.of(Kind::kRow, stopped).empty());
  EXPECT_TRUE(observer_.of(Kind::kCounts, stopped).empty());
  EXPECT_TRUE(observer_.of(Kind::kProgress, stopped).empty());
  EXPECT_TRUE(observer_.of(Kind::kComplete).empty());
  EXPECT_EQ(run_->counts(), (ResultCounts{0, 0}));
  EXPECT_FALSE(run_->is_current(stopped, ReportKind::result));

  if (GetParam() != After::kStart) return;
  // The stopped run's driver did not end the new run.
  EXPECT_TRUE(run_->is_verifying());
  EXPECT_TRUE(run_->is_current(after, ReportKind::status));
  check_.release(2, {VerdictKind::user_not_found, "User Not Found"});
  check_.release(3, {VerdictKind::valid, "Valid"});
  run_->wait_for_driver();
  EXPECT_EQ(run_->counts(), (ResultCounts{1, 1}));
  EXPECT_EQ(observer_.of(Kind::kRow, after).size(), 2u);
  const auto progress = observer_.of(Kind::kProgress, after);
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress.back().fraction, 1.0);
  const auto complete = observer_.of(Kind::kComplete);
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete.front().run, after);
  EXPECT_EQ(complete.front().total, 2u);
}

INSTANTIATE_TEST_SUITE_P(Actions, StoppedRunLateVerdicts,
                         ::testing::Values(After::kStart, After::kReset, After::kImport),
                         after_name);

// ----- failures of the check

TEST_F(RunTest, ErrorThrownByTheCheckBecomesAnInvalidVerdict) {
  struct Case {
    std::function<void()> fail;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[] { throw std::runtime_error("resolver exploded"); }, "Error: resolver exploded"},
      // Cancellation that no end of the run asked for is an error like any other.
      {[] { throw VerificationCancelled(); }, "Error: verification cancelled"},
      {[] { throw 42; }, "Error: unknown error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    RecordingObserver observer;
    VerificationRun run(
        [&c](const std::string&, std::stop_token) -> Verdict {
          c.fail();
          return {VerdictKind::valid, "Valid"};
        },
        settings(), observer);
    ASSERT_TRUE(run.set_emails_to_verify({"anna@example.test"}));
    ASSERT_TRUE(run.start(1));
    run.wait_for_driver();
    const auto rows = observer.of(Kind::kRow);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().verdict, (Verdict{VerdictKind::check_error, c.message}));
    EXPECT_EQ(run.counts(), (ResultCounts{0, 1}));
    EXPECT_EQ(observer.of(Kind::kProgress).back().fraction, 1.0);
    EXPECT_EQ(observer.of(Kind::kComplete).size(), 1u);
  }
}

// ----- connectivity

// Counts the checks that have begun to wait for the network.
class WaitCounter {
 public:
  void add() {
    {
      std::lock_guard lock(mutex_);
      ++waits_;
    }
    changed_.notify_all();
  }
  bool wait_for(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kFailureDeadline, [&] { return waits_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waits_ = 0;
};

class OfflineRun : public RunTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(OfflineRun, WaitForConnectivityEndsPromptlyAndTheDriverReturns) {
  target_.set_up(false);
  WaitCounter waits;
  EmailVerifier verifier(EmailVerifier::kDefaultFromEmail, settings(), [&waits] { waits.add(); });
  // The real check: it passes the screening and waits for the network before its lookup.
  make_run([&verifier](const std::string& email, std::stop_token stop) {
    return verifier.verify(email, stop);
  });
  ASSERT_TRUE(run_->set_emails_to_verify({"anna@example.test", "bert@example.test"}));
  ASSERT_TRUE(run_->start(2));
  ASSERT_TRUE(waits.wait_for(2));  // both checks wait for the network

  if (GetParam() == Ending::kStop) {
    ASSERT_TRUE(run_->stop());
  } else {
    run_->close();
  }
  auto driver = std::async(std::launch::async, [this] { run_->wait_for_driver(); });
  ASSERT_EQ(driver.wait_for(kFailureDeadline), std::future_status::ready);

  // The abandoned checks have no verdict.
  EXPECT_TRUE(observer_.of(Kind::kRow).empty());
  EXPECT_TRUE(observer_.of(Kind::kProgress).empty());
  EXPECT_TRUE(observer_.of(Kind::kComplete).empty());
  EXPECT_EQ(run_->counts(), (ResultCounts{0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Endings, OfflineRun, ::testing::Values(Ending::kStop, Ending::kClose),
                         ending_name);

TEST_F(RunTest, MonitorReportsLossAndReturnOfTheNetwork) {
  make_run();
  ASSERT_TRUE(run_->set_emails_to_verify(addresses(1)));
  ASSERT_TRUE(run_->start(1));
  ASSERT_TRUE(check_.wait_for_calls(1));

  target_.set_up(false);
  ASSERT_TRUE(observer_.wait_for_status({RunStatus::Kind::network_lost}));
  target_.set_up(true);
  ASSERT_TRUE(observer_.wait_for_status({RunStatus::Kind::verifying_again}));

  // The monitor only reports: the gate stays open and the run completes normally.
  EXPECT_TRUE(run_->pause_gate_open());
  check_.release_all();
  run_->wait_for_driver();
  EXPECT_EQ(observer_.of(Kind::kComplete).size(), 1u);
  // No report of the run, the monitor's included, comes after its driver's return.
  EXPECT_EQ(observer_.events().back().kind, Kind::kDriverReturned);
}

}  // namespace

}  // namespace morvanta
