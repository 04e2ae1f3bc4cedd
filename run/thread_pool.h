#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace morvanta {

// A fixed set of worker threads taking tasks first in, first out. At most `size()` tasks
// run at once. The destructor lets the tasks under way finish, drops those not begun, and
// joins every thread.
class ThreadPool {
 public:
  // Starts up to `workers` threads (at least one is asked for). When the system refuses a
  // thread after the first, the pool goes on with the threads it has; throws
  // std::system_error when not even one can be started.
  explicit ThreadPool(std::size_t workers);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues one task behind those already queued. Tasks must not throw: an escaping
  // exception is swallowed so that the worker survives. Never fails except for memory.
  void submit(std::function<void()> task);
  // Blocks until every task submitted so far has finished.
  void wait_idle();
  // Returns the number of worker threads.
  [[nodiscard]] std::size_t size() const { return workers_.size(); }

 private:
  void work();
  void shut_down() noexcept;

  std::mutex mutex_;
  std::condition_variable task_ready_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::size_t unfinished_ = 0;  // queued plus running
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace morvanta
