/*
 * Makes lost output visible: missing standard descriptors are filled, and each write is flushed at
 * once, so an error shows at the write that met it. The first error sticks in failed_ and error_,
 * and later calls return false without touching the stream.
 */
#include "cli/checked_output.h"

#include <cerrno>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace morvanta {

void prepare_standard_streams() noexcept {
#ifndef _WIN32
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  // In ascending order, so that open() returns the lowest free number: the one missing.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
#endif
}

bool CheckedOutput::write(std::string_view bytes) {
  if (failed_) return false;
  // Cleared so that a failure which sets no errno is not given a leftover reason; fail() turns 0
  // into "write error".
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size()) {
    fail(errno);
    return false;
  }
  return flush();
}

bool CheckedOutput::flush() {
  if (failed_) return false;
  errno = 0;
  if (std::fflush(stream_) != 0 || std::ferror(stream_) != 0) {
    fail(errno);
    return false;
  }
  return true;
}

void CheckedOutput::fail(int error) {
  failed_ = true;
  error_ = error == 0 ? std::string("write error") : std::generic_category().message(error);
}

}  // namespace morvanta
