#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/checked_output.h"
#include "utils/files/export_writer.h"

namespace morvanta {

// Where the tool's output lines go: standard output, or a file that --output names. Not
// thread-safe: callers serialise.
class OutputSink {
 public:
  virtual ~OutputSink() = default;

  // Writes whole lines; returns false when this or an earlier write failed. After the
  // first failure nothing more is written.
  virtual bool write(std::string_view lines) = 0;

  // Ends the output: flushes standard output, or puts the file in place with every line
  // written until then (after a failed write too). Returns the reason when the file
  // cannot be put in place (the previous one then stays as it was), else nothing; a
  // failed flush counts as a failed write. Does nothing more a second time.
  virtual std::optional<std::string> finish() = 0;

  // Brings what was written to the disk where that matters (a file that a later run may
  // resume from); returns false when that failed, which counts as a failed write.
  virtual bool sync() { return true; }

  // Returns whether a write has failed.
  [[nodiscard]] virtual bool failed() const = 0;

  // Returns a one-line account of the first failed write, such as "cannot write to
  // standard output: Broken pipe", or an empty text before one.
  [[nodiscard]] virtual std::string failure() const = 0;
};

// Standard output (or another open stream), every write checked and flushed.
class StreamSink : public OutputSink {
 public:
  explicit StreamSink(std::FILE* stream) : out_(stream) {}

  bool write(std::string_view lines) override { return out_.write(lines); }
  std::optional<std::string> finish() override;
  [[nodiscard]] bool failed() const override { return out_.failed(); }
  [[nodiscard]] std::string failure() const override;

 private:
  CheckedOutput out_;
};

// One of this process's own descriptors, which a path such as /dev/stdout or /dev/fd/3
// names: written through that descriptor at its offset, never replaced.
class DescriptorSink : public OutputSink {
 public:
  // Takes descriptor `fd` (0, 1 and 2 are written through the standard streams, another
  // through a stream of its own on a copy of it). Throws std::runtime_error with a
  // readable reason when it cannot be used.
  explicit DescriptorSink(int fd);
  ~DescriptorSink() override;
  DescriptorSink(const DescriptorSink&) = delete;
  DescriptorSink& operator=(const DescriptorSink&) = delete;

  bool write(std::string_view lines) override { return out_.write(lines); }
  std::optional<std::string> finish() override;
  [[nodiscard]] bool failed() const override { return out_.failed(); }
  [[nodiscard]] std::string failure() const override;

 private:
  DescriptorSink(std::FILE* stream, bool owned, int fd)
      : stream_(stream), owned_(owned), fd_(fd), out_(stream) {}
  std::FILE* const stream_;
  const bool owned_;
  const int fd_;
  CheckedOutput out_;
};

// Returns the descriptor of this process that `path` names (/dev/stdin, /dev/stdout,
// /dev/stderr, /dev/fd/N, /proc/self/fd/N, /proc/PID/fd/N with this process's PID, or a
// chain of links that passes through one of them), or nothing. Never fails but on memory.
std::optional<int> own_descriptor(const std::filesystem::path& path);

// A file that replaces the one at its path through the export's writer: the lines gather
// in a file beside it ("." NAME ".morvanta-partial"), which takes its place when the run
// ends, so that the previous file stays whole until then and the new one never ends in a
// line cut short. When a write fails (a full disk), the previous file stays as it was and
// the partial file keeps the lines written before, whole; a run killed outright leaves
// both as they were at that moment.
class FileSink : public OutputSink {
 public:
  // Prepares the file. Throws std::runtime_error with a readable reason when the path is
  // refused or no file can be made there; nothing is touched then.
  explicit FileSink(const std::filesystem::path& path)
      : file_(path, ReplacementOptions{.stable_stage = true}), path_(path) {}

  bool write(std::string_view lines) override;
  bool sync() override;
  std::optional<std::string> finish() override;
  [[nodiscard]] bool failed() const override { return failure_.has_value(); }
  [[nodiscard]] std::string failure() const override { return failure_.value_or(""); }

 private:
  FileReplacement file_;
  const std::filesystem::path path_;
  std::optional<std::string> failure_;
  bool finished_ = false;
};

// Returns a reason of the export writer ("Cannot write PATH: ...") as a part of a
// sentence, its first letter in lower case. Never fails but on memory.
std::string as_clause(const std::string& reason);

}  // namespace morvanta
