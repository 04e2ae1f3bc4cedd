// The bridge between a real run's threads and the GUI thread, with Qt Core alone: many
// workers report while the GUI thread takes their reports, and Stop, Reset and new Starts
// come in between. The ThreadSanitizer build runs it too, and watches every report on its
// way from a worker to the GUI thread. Google Test, not Qt Test: Qt Test's watchdog thread
// ends by Qt's own synchronisation, which ThreadSanitizer cannot see in an uninstrumented
// Qt, and it would report that as a race.
#include "app/run_bridge.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include "run/verification_run.h"
#include "support/loopback_settings.h"
#include "support/tcp_target.h"
#include "support/temp_resolv_conf.h"

namespace morvanta {

namespace {

// Long enough for any run of these tests under ThreadSanitizer; a test that waits this
// long has failed.
constexpr std::chrono::seconds kFailureDeadline{60};

// Runs the GUI thread's events until `done` holds; returns false when the deadline passed
// first.
template <class Done>
bool run_events_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + kFailureDeadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs the GUI thread's events for `time`.
void run_events_for(std::chrono::milliseconds time) {
  const auto end = std::chrono::steady_clock::now() + time;
  run_events_until([end] { return std::chrono::steady_clock::now() >= end; });
}

// Returns the address `i` of round `round`: valid when `i` is even.
std::string address(int round, int i) {
  return "r" + std::to_string(round) + "-" + (i % 2 == 0 ? "ok" : "no") + std::to_string(i) +
         "@example.test";
}

// Returns the round that `email` belongs to.
int round_of(const std::string& email) { return std::stoi(email.substr(1, email.find('-') - 1)); }

// What the window would show, recorded, with every call checked to come on the GUI thread.
// `round` is the round whose reports may be shown now (-1: none), as the test tells it.
class RecordingSink final : public RunReportSink {
 public:
  explicit RecordingSink(const std::unique_ptr<VerificationRun>& run) : run_(run) {}

  void show_counts() override {
    note_thread();
    counts = run_->counts();
  }
  void show_rows(std::deque<RowReport> new_rows) override {
    note_thread();
    for (const RowReport& row : new_rows) {
      if (round_of(row.email) != round) ++stale;
      rows.push_back(row.email);
    }
  }
  void show_progress(double value) override {
    note_thread();
    fraction = value;
  }
  void show_status(const RunStatus& status) override {
    note_thread();
    statuses.push_back(status);
  }
  void show_completion(std::size_t total) override {
    note_thread();
    if (round != final_round) ++stale;
    completions.push_back(total);
  }
  void show_smtp_blocked() override { note_thread(); }
  void show_resolvers_blocked() override { note_thread(); }
  void show_refusal(PolicyRefusal /*refused*/) override { note_thread(); }

  // Forgets what was shown, as the window's Reset and Start do, for the reports of `next`.
  void begin_round(int next) {
    round = next;
    rows.clear();
    completions.clear();
    statuses.clear();
    fraction = 0;
  }

  int round = -1;
  int final_round = -1;
  int stale = 0;       // reports shown of a round that was no longer current
  int off_thread = 0;  // calls on another thread than the GUI thread
  std::vector<std::string> rows;
  std::vector<std::size_t> completions;
  std::vector<RunStatus> statuses;
  ResultCounts counts{};
  double fraction = 0;

 private:
  void note_thread() {
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++off_thread;
  }

  const std::unique_ptr<VerificationRun>& run_;
};

// How a round before the last one ends while its workers still report.
enum class Ending { stop, reset, stop_then_reset };

// The loopback servers that the run's network monitor probes.
class RunBridgeTest : public ::testing::Test {
 protected:
  VerifierSettings settings() const {
    return loopback_settings(target_.port(), resolv_conf_.path());
  }

  TcpTarget target_;
  TempResolvConf resolv_conf_;
};

}  // namespace

// Rounds that each end early while dozens of workers report, then one that completes:
// nothing of an ended round is shown once a newer one began (Reset or Start), the last
// round shows each of its rows once, its counters, its progress up to 1 and its
// completion, and the sink is only ever called on the GUI thread.
class EndedRounds : public RunBridgeTest,
                    public ::testing::WithParamInterface<std::tuple<int, Ending>> {};

TEST_P(EndedRounds, ShowNothingLate) {
  const auto [workers, ending] = GetParam();
  constexpr int kRounds = 6;
  constexpr int kAddresses = 600;

  // The rounds before the last hold most of their checks until the last one runs, so that
  // their late verdicts come in while it reports.
  std::atomic<bool> holding = true;
  const auto check = [&holding](const std::string& email, std::stop_token /*stop*/) {
    const bool last = round_of(email) == kRounds - 1;
    while (!last && holding && email.find("9@") == std::string::npos) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return Verdict{
        email.find("-ok") != std::string::npos ? VerdictKind::valid : VerdictKind::user_not_found,
        "checked"};
  };
  std::unique_ptr<VerificationRun> run;
  RecordingSink sink(run);
  sink.final_round = kRounds - 1;
  RunBridge bridge(sink);
  run =
      std::make_unique<VerificationRun>(VerificationRun::CheckFunction(check), settings(), bridge);
  bridge.watch(*run);

  for (int round = 0; round < kRounds; ++round) {
    if (round == kRounds - 1) holding = false;
    std::vector<std::string> list;
    for (int i = 0; i < kAddresses; ++i) list.push_back(address(round, i));
    ASSERT_TRUE(run->set_emails_to_verify(list));
    sink.begin_round(round);
    ASSERT_TRUE(run->start(workers));
    if (round == kRounds - 1) break;
    // Some of the round's rows are on the screen before it ends.
    ASSERT_TRUE(run_events_until([&] { return !sink.rows.empty(); }));
    if (ending == Ending::reset) {
      run->reset();
      sink.begin_round(-1);
    } else {
      ASSERT_TRUE(run->stop());
      if (ending == Ending::stop_then_reset) {
        // The stopped round's last rows may still be shown meanwhile.
        run_events_for(std::chrono::milliseconds(10));
        run->reset();
        sink.begin_round(-1);
      }
    }
  }
  ASSERT_TRUE(run_events_until([&] { return !sink.completions.empty(); }));
  run->wait_for_driver();
  ASSERT_TRUE(run_events_until([&] { return !bridge.pending(); }));

  EXPECT_EQ(sink.off_thread, 0);
  EXPECT_EQ(sink.stale, 0);
  EXPECT_EQ(sink.completions, std::vector<std::size_t>{kAddresses});
  EXPECT_EQ(sink.rows.size(), std::size_t{kAddresses});
  EXPECT_EQ(std::set<std::string>(sink.rows.begin(), sink.rows.end()).size(),
            std::size_t{kAddresses});
  EXPECT_EQ(sink.counts, (ResultCounts{kAddresses / 2, kAddresses / 2}));
  EXPECT_EQ(sink.fraction, 1.0);
  ASSERT_FALSE(sink.statuses.empty());
  EXPECT_EQ(sink.statuses.front(), RunStatus::verifying_with(workers));
  run.reset();
}

// Returns the name of a case: its workers and its ending.
std::string case_name(const ::testing::TestParamInfo<std::tuple<int, Ending>>& info) {
  const char* const names[] = {"Stop", "Reset", "StopThenReset"};
  return std::to_string(std::get<0>(info.param)) + names[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(WorkersAndEndings, EndedRounds,
                         ::testing::Values(std::tuple{64, Ending::stop},
                                           std::tuple{64, Ending::reset},
                                           std::tuple{16, Ending::stop_then_reset}),
                         case_name);

// Many threads report to the bridge at once, as a run's workers do, while the GUI thread
// takes the reports: every row arrives once, each thread's rows in the order it reported
// them, and the counters and the progress with them.
TEST_F(RunBridgeTest, ReportsOfManyThreadsArriveOnceInTheirOrder) {
  constexpr int kThreads = 16;
  constexpr int kRowsEach = 500;
  std::unique_ptr<VerificationRun> run;
  RecordingSink sink(run);
  RunBridge bridge(sink);
  run = std::make_unique<VerificationRun>(
      VerificationRun::CheckFunction([](const std::string&, std::stop_token) { return Verdict{}; }),
      settings(), bridge);
  bridge.watch(*run);
  ASSERT_TRUE(run->set_emails_to_verify({address(0, 0)}));
  const RunId generation = run->generation();
  sink.begin_round(0);

  std::atomic<int> running = kThreads;
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&bridge, &running, generation, t] {
      for (int i = 0; i < kRowsEach; ++i) {
        bridge.on_counts(generation);
        bridge.on_row(generation, address(0, t * kRowsEach + i), {VerdictKind::valid, "checked"});
        bridge.on_progress(generation, static_cast<double>(i + 1) / kRowsEach);
      }
      --running;
    });
  }
  ASSERT_TRUE(run_events_until([&] {
    return running == 0 && !bridge.pending() && sink.rows.size() >= kThreads * kRowsEach;
  }));
  threads.clear();

  EXPECT_EQ(sink.off_thread, 0);
  EXPECT_EQ(sink.rows.size(), std::size_t{kThreads * kRowsEach});
  std::vector<int> next(kThreads, 0);
  bool in_order = true;
  for (const std::string& email : sink.rows) {
    const std::string digits = email.substr(email.find('-') + 3);
    const int n = std::stoi(digits);
    in_order = in_order && n % kRowsEach == next[static_cast<std::size_t>(n / kRowsEach)]++;
  }
  EXPECT_TRUE(in_order);
  EXPECT_EQ(sink.fraction, 1.0);
  run.reset();
}

// Once the window has closed the bridge, nothing more reaches it, not even the reports
// queued before.
TEST_F(RunBridgeTest, NothingIsShownAfterClose) {
  std::unique_ptr<VerificationRun> run;
  RecordingSink sink(run);
  RunBridge bridge(sink);
  run = std::make_unique<VerificationRun>(
      VerificationRun::CheckFunction([](const std::string& email, std::stop_token) {
        return Verdict{email.find("-ok") != std::string::npos ? VerdictKind::valid
                                                              : VerdictKind::user_not_found,
                       "checked"};
      }),
      settings(), bridge);
  bridge.watch(*run);
  std::vector<std::string> list;
  for (int i = 0; i < 200; ++i) list.push_back(address(0, i));
  ASSERT_TRUE(run->set_emails_to_verify(list));
  sink.begin_round(0);
  ASSERT_TRUE(run->start(8));
  bridge.close();
  run->wait_for_driver();
  run_events_for(2 * kReportInterval);
  EXPECT_TRUE(sink.rows.empty());
  EXPECT_TRUE(sink.completions.empty());
  EXPECT_TRUE(sink.statuses.empty());
  EXPECT_EQ(sink.off_thread, 0);
  run.reset();
}

}  // namespace morvanta

int main(int argc, char** argv) {
  using namespace morvanta;
  // The thread that makes the application is the GUI thread.
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
