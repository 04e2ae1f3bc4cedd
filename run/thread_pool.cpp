#include "run/thread_pool.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace morvanta {

ThreadPool::ThreadPool(std::size_t workers) {
  workers = std::max<std::size_t>(workers, 1);
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Fewer threads only lower the parallelism; every task still runs.
      if (!workers_.empty()) break;
      throw;
    }
  }
}

ThreadPool::~ThreadPool() { shut_down(); }

void ThreadPool::shut_down() noexcept {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    unfinished_ -= queue_.size();
    queue_.clear();
  }
  task_ready_.notify_all();
  idle_.notify_all();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

void ThreadPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    ++unfinished_;
  }
  task_ready_.notify_one();
}

void ThreadPool::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return unfinished_ == 0; });
}

void ThreadPool::work() {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      task_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (...) {
      // A task's own failure must not end the worker or leave wait_idle() hanging.
    }
    task = nullptr;  // release what the task captured before it counts as finished
    bool now_idle = false;
    {
      std::lock_guard lock(mutex_);
      now_idle = --unfinished_ == 0;
    }
    if (now_idle) idle_.notify_all();
  }
}

}  // namespace morvanta
