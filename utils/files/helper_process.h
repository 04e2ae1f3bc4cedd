#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

namespace morvanta {

// A helper program run as a child process: its standard input is empty, its standard
// output is read by the owner with a deadline, and its standard error is kept up to a
// bound. The process never outlives its owner.
//
// On Linux and macOS it is started with posix_spawn, which is safe in a process with
// threads: the child runs nothing of the parent's before the new program. On Windows it
// runs in a job object that bounds its memory and ends it with the job's handle.
class HelperProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // How reading the process's standard output went.
  enum class ReadStatus { kData, kEnd, kDeadline, kStopped };
  struct ReadResult {
    ReadStatus status;
    std::size_t size = 0;  // bytes read, for kData
  };

  // How the process ended.
  struct Ending {
    bool killed = false;     // by kill() or at the deadline of finish()
    bool signalled = false;  // ended by a signal (POSIX), whose number is in code
    int code = 0;            // the exit status or the signal's number
  };

  // The most of the process's standard error that is kept.
  static constexpr std::size_t kMaxDiagnostics = 4096;

  // One argument in the system's own form, as a file name is: bytes on POSIX, UTF-16 on
  // Windows, where the process gets a wide command line.
  using Argument = std::filesystem::path::string_type;

  // Starts program with arguments. memory_limit bounds the process's memory where the system
  // does that from outside (Windows); elsewhere the program bounds itself. Throws
  // std::system_error when the process cannot be started.
  HelperProcess(const std::filesystem::path& program, const std::vector<Argument>& arguments,
                std::size_t memory_limit);
  // Kills the process if it still runs and waits for its end.
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  // Reads up to size bytes of standard output into buffer, waiting for them until deadline
  // or until stop is requested; kEnd once the output has ended. Throws std::system_error
  // when the pipe fails.
  ReadResult read(char* buffer, std::size_t size, Clock::time_point deadline,
                  const std::stop_token& stop);

  // Waits until deadline for the process to end, then kills it if it still runs; returns
  // how it ended. Never throws.
  Ending finish(Clock::time_point deadline) noexcept;

  // Kills the process if it still runs and waits for its end. Never throws.
  void kill() noexcept;

  // Returns the start of what the process wrote on standard error.
  [[nodiscard]] const std::string& diagnostics() const { return diagnostics_; }

 private:
  void wait_for_end(bool killed) noexcept;
  void close_handles() noexcept;

  std::string diagnostics_;
  bool running_ = true;
  Ending ending_;
#ifdef _WIN32
  // The job, the process and the read end of its output pipe, as HANDLEs.
  void* job_ = nullptr;
  void* process_ = nullptr;
  void* output_ = nullptr;
#else
  void collect_diagnostics() noexcept;
  int pid_ = -1;
  int output_ = -1;
  int errors_ = -1;
#endif
};

}  // namespace morvanta
