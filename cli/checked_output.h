#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace morvanta {

// Prepares the standard streams; call it first in main, before any file or socket is
// opened. A reader of standard output that goes away then gives a write error (EPIPE)
// instead of a SIGPIPE that ends the process without a word. A standard descriptor that
// the process was started without is held by /dev/null opened read-only, so that no file
// or socket of the run takes its number and receives the output; writing to it fails as
// writing to a closed descriptor does. Never fails (does nothing on Windows).
void prepare_standard_streams() noexcept;

// An output stream whose every write is checked. After the first failure it writes
// nothing more and keeps the system's reason. Not thread-safe: callers serialise.
class CheckedOutput {
 public:
  explicit CheckedOutput(std::FILE* stream) : stream_(stream) {}

  // Writes the bytes and flushes them; returns false when this or an earlier write failed.
  bool write(std::string_view bytes);
  // Flushes whatever is buffered; returns false when this or an earlier write failed.
  bool flush();

  // Returns whether a write or a flush has failed.
  [[nodiscard]] bool failed() const { return failed_; }
  // Returns the reason of the first failure (such as "No space left on device"), or an
  // empty text before one.
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  void fail(int error);

  std::FILE* const stream_;
  bool failed_ = false;
  std::string error_;
};

}  // namespace morvanta
