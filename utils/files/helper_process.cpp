#include "utils/files/helper_process.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX  // keep windows.h's min and max macros away from std::min and std::max
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration to the program; glibc makes one only for _GNU_SOURCE.
extern char** environ;  // NOLINT(readability-redundant-declaration)
#endif

namespace morvanta {

namespace {

using Clock = HelperProcess::Clock;

#ifndef _WIN32
// The longest wait between two looks at the stop request.
constexpr std::chrono::milliseconds kStopCheckInterval{50};
// The wait between two looks at a process that has closed its output but not yet ended.
constexpr std::chrono::milliseconds kEndCheckInterval{5};

// Milliseconds until deadline, at most kStopCheckInterval and at least 0.
int slice_ms(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(
      std::clamp(left, std::chrono::milliseconds(0), kStopCheckInterval).count());
}
#endif

}  // namespace

#ifdef _WIN32
// ---- Windows: a helper process in a job object (this branch is not built on Linux) ----

namespace {

// The exit status a process killed by its owner reports.
constexpr UINT kKilledExitCode = 0xDEAD;
// The wait between two looks at an empty pipe: anonymous pipes cannot be waited on.
constexpr DWORD kPipeCheckIntervalMs = 10;

std::system_error last_error(const char* what) {
  return std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

// Quotes one argument so that the C runtime's parser of the command line gives it back
// unchanged.
std::wstring quote_argument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    return argument;
  std::wstring out = L"\"";
  for (auto it = argument.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != argument.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == argument.end()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out.push_back(*it);
  }
  out.push_back(L'"');
  return out;
}

}  // namespace

HelperProcess::HelperProcess(const std::filesystem::path& program,
                             const std::vector<Argument>& arguments, std::size_t memory_limit) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) throw last_error("CreatePipe");
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  output_ = read_end;
  HANDLE null_in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
  HANDLE null_out = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, OPEN_EXISTING, 0, nullptr);
  const auto close_child_ends = [&] {
    ::CloseHandle(write_end);
    if (null_in != INVALID_HANDLE_VALUE) ::CloseHandle(null_in);
    if (null_out != INVALID_HANDLE_VALUE) ::CloseHandle(null_out);
  };

  job_ = ::CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY |
                                            JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
                                            JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  limits.ProcessMemoryLimit = memory_limit;
  if (job_ == nullptr ||
      !::SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    const std::system_error error = last_error("CreateJobObject");
    close_child_ends();
    close_handles();
    throw error;
  }

  std::wstring command = quote_argument(program.wstring());
  for (const Argument& argument : arguments) command += L" " + quote_argument(argument);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_in;
  startup.hStdOutput = write_end;
  startup.hStdError = null_out;  // the helper's last words are not kept on Windows
  PROCESS_INFORMATION info{};
  // Suspended until it is in the job, so that no instruction of it runs unbounded.
  const BOOL started =
      ::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                       CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info);
  const std::system_error error = last_error("CreateProcess");
  close_child_ends();
  if (!started) {
    close_handles();
    throw error;
  }
  process_ = info.hProcess;
  if (!::AssignProcessToJobObject(job_, info.hProcess)) {
    const std::system_error assign_error = last_error("AssignProcessToJobObject");
    ::TerminateProcess(info.hProcess, kKilledExitCode);
    ::WaitForSingleObject(info.hProcess, INFINITE);
    ::CloseHandle(info.hThread);
    close_handles();
    throw assign_error;
  }
  ::ResumeThread(info.hThread);
  ::CloseHandle(info.hThread);
}

HelperProcess::~HelperProcess() {
  kill();
  close_handles();
}

void HelperProcess::close_handles() noexcept {
  for (void** handle : {&output_, &process_, &job_}) {
    if (*handle != nullptr) ::CloseHandle(static_cast<HANDLE>(*handle));
    *handle = nullptr;
  }
}

HelperProcess::ReadResult HelperProcess::read(char* buffer, std::size_t size,
                                              Clock::time_point deadline,
                                              const std::stop_token& stop) {
  for (;;) {
    if (stop.stop_requested()) return {ReadStatus::kStopped};
    if (Clock::now() >= deadline) return {ReadStatus::kDeadline};
    DWORD available = 0;
    if (!::PeekNamedPipe(output_, nullptr, 0, nullptr, &available, nullptr)) {
      if (::GetLastError() == ERROR_BROKEN_PIPE) return {ReadStatus::kEnd};
      throw last_error("PeekNamedPipe");
    }
    if (available > 0) {
      DWORD got = 0;
      const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, available));
      if (!::ReadFile(output_, buffer, wanted, &got, nullptr)) {
        if (::GetLastError() == ERROR_BROKEN_PIPE) return {ReadStatus::kEnd};
        throw last_error("ReadFile");
      }
      return {ReadStatus::kData, got};
    }
    ::Sleep(kPipeCheckIntervalMs);
  }
}

HelperProcess::Ending HelperProcess::finish(Clock::time_point deadline) noexcept {
  if (!running_) return ending_;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  const DWORD wait_ms = static_cast<DWORD>(std::max<long long>(left.count(), 0));
  if (::WaitForSingleObject(process_, wait_ms) == WAIT_OBJECT_0) {
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    ending_ = {false, false, static_cast<int>(code)};
    running_ = false;
  } else {
    kill();
  }
  return ending_;
}

void HelperProcess::kill() noexcept {
  if (!running_) return;
  ::TerminateJobObject(job_, kKilledExitCode);
  wait_for_end(true);
}

void HelperProcess::wait_for_end(bool killed) noexcept {
  ::WaitForSingleObject(process_, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process_, &code);
  ending_ = {killed, false, static_cast<int>(code)};
  running_ = false;
}

#else
// ---- Linux and macOS: posix_spawn and pipes ----

namespace {

void close_descriptor(int& fd) noexcept {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Both ends of a pipe, closed at exec in a child and when the object goes unless taken.
struct Pipe {
  int read = -1;
  int write = -1;

  Pipe() {
    int fds[2];
#ifdef __linux__
    if (::pipe2(fds, O_CLOEXEC) != 0)
      throw std::system_error(errno, std::generic_category(), "pipe");
#else
    if (::pipe(fds) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    close_descriptor(read);
    close_descriptor(write);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
};

// The spawn's file actions and attributes: the child's standard input from /dev/null, its
// output and error onto the pipes; no signal blocked, and the signals that end it on a
// closed pipe or at its processor limit back to their default action, whatever the
// parent's threads did with them.
class SpawnSetup {
 public:
  SpawnSetup(int output, int errors) {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
    ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions_, output, 1);
    ::posix_spawn_file_actions_adddup2(&actions_, errors, 2);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes_, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXCPU);
    ::posix_spawnattr_setsigdefault(&attributes_, &defaults);
    ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  [[nodiscard]] const posix_spawn_file_actions_t* actions() const { return &actions_; }
  [[nodiscard]] const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace

HelperProcess::HelperProcess(const std::filesystem::path& program,
                             const std::vector<Argument>& arguments, std::size_t) {
  Pipe output;
  Pipe errors;
  const SpawnSetup setup(output.write, errors.write);
  std::vector<std::string> words = {program.native()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, words[0].c_str(), setup.actions(), setup.attributes(),
                               argv.data(), environ);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "posix_spawn");
  pid_ = pid;
  std::swap(output_, output.read);
  std::swap(errors_, errors.read);
}

HelperProcess::~HelperProcess() {
  kill();
  close_handles();
}

void HelperProcess::close_handles() noexcept {
  close_descriptor(output_);
  close_descriptor(errors_);
}

void HelperProcess::collect_diagnostics() noexcept {
  char chunk[1024];
  ssize_t n;
  do {
    n = ::read(errors_, chunk, sizeof chunk);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {  // the end, or a pipe that failed: nothing more comes from it
    close_descriptor(errors_);
    return;
  }
  const std::size_t room = kMaxDiagnostics - std::min(kMaxDiagnostics, diagnostics_.size());
  diagnostics_.append(chunk, std::min(room, static_cast<std::size_t>(n)));
}

HelperProcess::ReadResult HelperProcess::read(char* buffer, std::size_t size,
                                              Clock::time_point deadline,
                                              const std::stop_token& stop) {
  for (;;) {
    if (stop.stop_requested()) return {ReadStatus::kStopped};
    if (Clock::now() >= deadline) return {ReadStatus::kDeadline};
    pollfd fds[2] = {{output_, POLLIN, 0}, {errors_, POLLIN, 0}};
    const int rc = ::poll(fds, 2, slice_ms(deadline));
    if (rc < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    if (fds[1].revents != 0) collect_diagnostics();
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::read(output_, buffer, size);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw std::system_error(errno, std::generic_category(), "read");
    }
    if (n == 0) return {ReadStatus::kEnd};
    return {ReadStatus::kData, static_cast<std::size_t>(n)};
  }
}

HelperProcess::Ending HelperProcess::finish(Clock::time_point deadline) noexcept {
  // The last words come before the end: the error pipe closes when the process ends.
  while (running_ && errors_ >= 0 && Clock::now() < deadline) {
    pollfd fd{errors_, POLLIN, 0};
    const int rc = ::poll(&fd, 1, slice_ms(deadline));
    if (rc < 0 && errno != EINTR) break;
    if (rc > 0) collect_diagnostics();
  }
  while (running_) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      ending_ = {false, WIFSIGNALED(status),
                 WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status)};
      running_ = false;
    } else if (done < 0 && errno != EINTR) {
      ending_ = {false, false, -1};  // reaped elsewhere: how it ended is unknown
      running_ = false;
    } else if (Clock::now() >= deadline) {
      kill();
    } else {
      std::this_thread::sleep_for(kEndCheckInterval);
    }
  }
  return ending_;
}

void HelperProcess::kill() noexcept {
  if (!running_) return;
  ::kill(pid_, SIGKILL);
  wait_for_end(true);
}

void HelperProcess::wait_for_end(bool killed) noexcept {
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid_, &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done == pid_)
    ending_ = {killed, WIFSIGNALED(status),
               WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status)};
  else
    ending_ = {killed, false, -1};
  running_ = false;
}

#endif

}  // namespace morvanta
