#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "cli/output_sink.h"

namespace morvanta {

// The tool's output while a run goes on: verdict lines to the output sink, and the tool's
// own lines (notices, the summary and a progress line) to standard error. Each of the two
// is written by a thread of its own, so a reader that stops reading holds up only the
// thread that writes to it: whoever posts never waits for a write, and the main thread
// stays free to act on signals. When standard output and standard error are one
// terminal, one thread writes both, so that a verdict line never lands inside the
// progress line. Every member may be called from any thread.
class RunConsole {
 public:
  // `sink` must outlive the console. With `progress_line` false, set_progress shows
  // nothing.
  RunConsole(OutputSink& sink, bool progress_line, bool one_terminal);
  RunConsole(const RunConsole&) = delete;
  RunConsole& operator=(const RunConsole&) = delete;
  // Writes what is still posted, then joins the threads: it returns only once those
  // writes have ended, so a process that must end at once ends without it (std::_Exit).
  ~RunConsole() noexcept;

  // Posts a verdict line, its line ending included; it is dropped once the lines are
  // closed or after a failed write.
  void post_line(std::string line);
  // Posts a line of the tool's own for standard error, its line ending included.
  void post_notice(std::string text);
  // Replaces the progress line; an empty text takes it away for good.
  void set_progress(std::string text);

  // Drops the verdict lines not yet written and takes no more; the one being written, if
  // any, is written whole. The sink is not touched any more once wait_lines() then says no
  // line is in hand: it is the caller's to finish.
  void close_lines();

  // Waits up to `timeout` for every posted verdict line to be written or dropped, or for a
  // failed write that take_failure() has not told yet; returns whether no line is left
  // in hand.
  bool wait_lines(std::chrono::milliseconds timeout);
  // Waits up to `timeout` for every posted notice to be written; returns whether they are.
  bool wait_notices(std::chrono::milliseconds timeout);

  // Returns the number of verdict lines written.
  std::size_t lines_written() const;
  // Returns the sink's account of a failed write the first time it is asked after one,
  // else nothing.
  std::optional<std::string> take_failure();

 private:
  // The two kinds of work; a thread that writes standard error takes notices and the
  // progress line, one that writes the sink takes verdict lines.
  struct Duties {
    bool lines = false;
    bool notices = false;
  };

  void write_loop(Duties duties);
  bool has_work(Duties duties) const;
  bool progress_due() const;
  // Writes to standard error; returns nothing, since the tool's own lines have no reader
  // to tell when they fail.
  static void write_error_stream(const std::string& text);

  OutputSink& sink_;
  const bool progress_line_;

  mutable std::mutex mutex_;
  std::condition_variable work_;     // something was posted, or the threads are to end
  std::condition_variable written_;  // a write ended
  std::deque<std::string> lines_;
  std::deque<std::string> notices_;
  bool line_in_hand_ = false;
  bool notice_in_hand_ = false;
  std::string progress_;
  bool progress_changed_ = false;
  bool progress_ended_ = false;
  std::chrono::steady_clock::time_point progress_drawn_at_{};
  bool lines_closed_ = false;
  bool ending_ = false;
  std::size_t written_count_ = 0;
  bool failed_ = false;
  bool failure_taken_ = false;

  // Only the thread that writes standard error touches it.
  bool progress_shown_ = false;
  // When the oldest line not yet synced to the disk was written; only the thread that
  // writes the sink touches it.
  std::optional<std::chrono::steady_clock::time_point> unsynced_since_;

  std::thread error_writer_;
  std::thread line_writer_;  // not started when one thread writes both
};

}  // namespace morvanta
