#include "run/thread_pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace morvanta {

namespace {

// Long enough that only a hang reaches it.
constexpr auto kFailureDeadline = std::chrono::seconds(20);

// What the tasks of a test tell it: how many have begun, which in what order, and how many
// run at this moment; and a gate that holds them until the test opens it.
class Tasks {
 public:
  // A task that records its begin, waits at the gate and records its end.
  std::function<void()> held(int id) {
    return [this, id] {
      {
        std::lock_guard lock(mutex_);
        order_.push_back(id);
        ++running_;
        most_running_ = std::max(most_running_, running_);
      }
      changed_.notify_all();
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return open_; });
      --running_;
    };
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  // Blocks until `n` tasks have begun; false at the failure deadline.
  bool wait_for_begun(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kFailureDeadline, [&] { return order_.size() >= n; });
  }
  std::vector<int> order() const {
    std::lock_guard lock(mutex_);
    return order_;
  }
  int most_running() const {
    std::lock_guard lock(mutex_);
    return most_running_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> order_;
  int running_ = 0;
  int most_running_ = 0;
  bool open_ = false;
};

TEST(ThreadPool, AsksForAtLeastOneWorker) {
  const ThreadPool pool(0);
  EXPECT_EQ(pool.size(), 1u);
}

TEST(ThreadPool, WaitIdleWithoutTasksReturnsAtOnce) {
  ThreadPool pool(3);
  pool.wait_idle();
  EXPECT_EQ(pool.size(), 3u);
}

// One worker takes the tasks first in, first out.
TEST(ThreadPool, OneWorkerRunsTasksInTheirOrder) {
  Tasks tasks;
  tasks.open();
  ThreadPool pool(1);
  for (int i = 0; i < 50; ++i) pool.submit(tasks.held(i));
  pool.wait_idle();
  std::vector<int> expected(50);
  for (int i = 0; i < 50; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(tasks.order(), expected);
}

// Three workers run three of ten held tasks, and a fourth begins only when one ends.
TEST(ThreadPool, RunsAtMostItsSizeAtOnce) {
  Tasks tasks;
  ThreadPool pool(3);
  for (int i = 0; i < 10; ++i) pool.submit(tasks.held(i));
  ASSERT_TRUE(tasks.wait_for_begun(3));
  EXPECT_EQ(tasks.most_running(), 3);
  tasks.open();
  pool.wait_idle();
  EXPECT_EQ(tasks.order().size(), 10u);
  EXPECT_EQ(tasks.most_running(), 3);
}

// A task that throws ends neither its worker nor the wait for all tasks.
TEST(ThreadPool, ATaskThatThrowsEndsNothingElse) {
  ThreadPool pool(1);
  std::atomic<int> ran = 0;
  pool.submit([] { throw std::runtime_error("task failed"); });
  pool.submit([] { throw 42; });
  pool.submit([&] { ++ran; });
  pool.wait_idle();
  EXPECT_EQ(ran, 1);
}

// What a task captured is released before the task counts as finished: once wait_idle
// returns, the pool holds nothing of it.
TEST(ThreadPool, ReleasesWhatATaskCapturedBeforeItCountsAsFinished) {
  ThreadPool pool(2);
  const auto witness = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < 20; ++i) pool.submit([witness] { ++*witness; });
  pool.wait_idle();
  EXPECT_EQ(*witness, 20);
  EXPECT_EQ(witness.use_count(), 1);
}

// Destruction lets the task under way finish, drops the tasks not begun and joins.
TEST(ThreadPool, DestructionFinishesTheTaskUnderWayAndDropsTheRest) {
  Tasks tasks;
  std::optional<ThreadPool> pool(std::in_place, 1);
  pool->submit(tasks.held(0));
  // The queued tasks hold the witness; dropping them lets it go.
  const auto witness = std::make_shared<int>(0);
  for (int i = 1; i < 5; ++i) {
    pool->submit([witness, held = tasks.held(i)] { held(); });
  }
  ASSERT_TRUE(tasks.wait_for_begun(1));
  std::thread destroyer([&] { pool.reset(); });
  // The destructor has dropped the queue before it waits for the worker.
  const auto deadline = std::chrono::steady_clock::now() + kFailureDeadline;
  while (witness.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(witness.use_count(), 1);
  tasks.open();
  destroyer.join();
  EXPECT_EQ(tasks.order(), std::vector<int>{0});
}

}  // namespace

}  // namespace morvanta
