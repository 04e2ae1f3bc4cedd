#include "cli/run_console.h"

#include <cstdio>
#include <system_error>
#include <utility>

namespace morvanta {

namespace {

// The progress line is drawn again at most this often: more would only cost writes.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
// A verdict line reaches the disk at most this long after it was written: the sink is
// synced once for all the lines of that time, not once a line.
constexpr auto kSyncInterval = std::chrono::milliseconds(1000);
// Takes the cursor to the start of the line and clears it (ECMA-48 CR and EL).
constexpr const char* kClearLine = "\r\033[K";

}  // namespace

RunConsole::RunConsole(OutputSink& sink, bool progress_line, bool one_terminal)
    : sink_(sink), progress_line_(progress_line) {
  error_writer_ = std::thread([this, one_terminal] { write_loop({one_terminal, true}); });
  if (one_terminal) return;
  try {
    line_writer_ = std::thread([this] { write_loop({true, false}); });
  } catch (const std::system_error&) {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    work_.notify_all();
    error_writer_.join();
    throw;
  }
}

RunConsole::~RunConsole() noexcept {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  work_.notify_all();
  if (line_writer_.joinable()) line_writer_.join();
  error_writer_.join();
}

void RunConsole::post_line(std::string line) {
  {
    std::lock_guard lock(mutex_);
    if (lines_closed_ || failed_) return;
    lines_.push_back(std::move(line));
  }
  work_.notify_all();
}

void RunConsole::post_notice(std::string text) {
  {
    std::lock_guard lock(mutex_);
    notices_.push_back(std::move(text));
  }
  work_.notify_all();
}

void RunConsole::set_progress(std::string text) {
  {
    std::lock_guard lock(mutex_);
    if (!progress_line_ || progress_ended_ || text == progress_) return;
    progress_ended_ = text.empty();
    progress_ = std::move(text);
    progress_changed_ = true;
  }
  work_.notify_all();
}

void RunConsole::close_lines() {
  {
    std::lock_guard lock(mutex_);
    lines_closed_ = true;
    lines_.clear();
  }
  written_.notify_all();
  work_.notify_all();  // a writer waiting to sync stops waiting
}

bool RunConsole::wait_lines(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const auto settled = [this] { return lines_.empty() && !line_in_hand_; };
  written_.wait_for(lock, timeout, [&] { return settled() || (failed_ && !failure_taken_); });
  return settled();
}

bool RunConsole::wait_notices(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return written_.wait_for(lock, timeout, [this] { return notices_.empty() && !notice_in_hand_; });
}

std::size_t RunConsole::lines_written() const {
  std::lock_guard lock(mutex_);
  return written_count_;
}

std::optional<std::string> RunConsole::take_failure() {
  std::lock_guard lock(mutex_);
  if (!failed_ || failure_taken_) return std::nullopt;
  failure_taken_ = true;
  return sink_.failure();
}

bool RunConsole::has_work(Duties duties) const {
  return (duties.notices && (!notices_.empty() || progress_changed_)) ||
         (duties.lines && !lines_.empty());
}

bool RunConsole::progress_due() const {
  return ending_ || progress_.empty() ||
         std::chrono::steady_clock::now() >= progress_drawn_at_ + kProgressInterval;
}

void RunConsole::write_error_stream(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The writes happen with the lock released: the lock guards the queues only, so posting
// never waits for a write.
void RunConsole::write_loop(Duties duties) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (duties.notices && !notices_.empty()) {
      std::string text = std::move(notices_.front());
      notices_.pop_front();
      notice_in_hand_ = true;
      lock.unlock();
      if (progress_shown_) text.insert(0, kClearLine);
      write_error_stream(text);
      progress_shown_ = false;
      lock.lock();
      notice_in_hand_ = false;
      // The progress line comes back below the notice.
      if (!progress_.empty()) progress_changed_ = true;
      written_.notify_all();
    } else if (duties.lines && !lines_.empty()) {
      const std::string line = std::move(lines_.front());
      lines_.pop_front();
      line_in_hand_ = true;
      lock.unlock();
      // On a terminal that both streams share, the line takes the progress line's place.
      const bool redraw = duties.notices && progress_shown_;
      if (redraw) {
        write_error_stream(kClearLine);
        progress_shown_ = false;
      }
      bool written = sink_.write(line);
      const auto now = std::chrono::steady_clock::now();
      if (written && !unsynced_since_) unsynced_since_ = now;
      if (written && now - *unsynced_since_ >= kSyncInterval) {
        written = sink_.sync();
        unsynced_since_.reset();
      }
      lock.lock();
      line_in_hand_ = false;
      if (written) {
        ++written_count_;
      } else {
        failed_ = true;
        lines_.clear();
      }
      if (redraw && !progress_.empty()) progress_changed_ = true;
      written_.notify_all();
    } else if (duties.notices && progress_changed_ && progress_due()) {
      const std::string text = progress_;
      progress_changed_ = false;
      progress_drawn_at_ = std::chrono::steady_clock::now();
      lock.unlock();
      if (progress_shown_ || !text.empty()) write_error_stream(kClearLine + text);
      progress_shown_ = !text.empty();
      lock.lock();
      written_.notify_all();
    } else if (duties.lines && unsynced_since_ && !lines_closed_ &&
               (ending_ || std::chrono::steady_clock::now() >= *unsynced_since_ + kSyncInterval)) {
      // The lines written lately reach the disk, however few came after them.
      unsynced_since_.reset();
      line_in_hand_ = true;
      lock.unlock();
      const bool synced = sink_.sync();
      lock.lock();
      line_in_hand_ = false;
      if (!synced) {
        failed_ = true;
        lines_.clear();
      }
      written_.notify_all();
    } else if (duties.notices && progress_changed_) {
      work_.wait_until(lock, progress_drawn_at_ + kProgressInterval);
    } else if (duties.lines && unsynced_since_ && !lines_closed_) {
      work_.wait_until(lock, *unsynced_since_ + kSyncInterval);
    } else if (ending_) {
      return;
    } else {
      work_.wait(lock, [&] { return ending_ || has_work(duties); });
    }
  }
}

}  // namespace morvanta
