#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

namespace morvanta {

// The program's own texts for socket, resolver and stream errors. The system's messages
// (strerror, gai_strerror, FormatMessage) are translated under other locales and differ
// between platforms, so no text that reaches a verdict is taken from them. The texts are
// those of the C library under the C locale ("Connection refused", "Connection timed out")
// and of Asio ("Host not found (authoritative)", "End of file").

// The text of every timeout.
inline constexpr const char* kTimedOutText = "Connection timed out";

// Returns the fixed English text for `code`: Asio's socket, resolver and stream errors,
// POSIX errno values and their Windows Sockets counterparts. A timeout (is_timeout) gives
// kTimedOutText; a code without a text of its own gives "Socket error {n}". Never fails
// but on memory.
std::string net_error_text(const std::error_code& code);

// Returns true when `code` is a timeout: ETIMEDOUT in any category that carries errno
// values, and on Windows WSAETIMEDOUT and the "semaphore timeout" that overlapped socket
// operations end with. Exactly these codes have kTimedOutText as net_error_text.
bool is_timeout(const std::error_code& code);

// Returns true when `code` says that this computer lacks what a socket needs: descriptors
// (EMFILE, ENFILE), a local port (EADDRNOTAVAIL), buffer space (ENOBUFS) or memory
// (ENOMEM, EAI_MEMORY), or the Windows equivalents. Such a failure says nothing about the
// address that was being reached.
bool is_local_resource_failure(const std::error_code& code);

// Returns the local resource failure that keeps a TCP socket from being made right now, or
// an empty code when one can be made. The resolver reports "host not found" when it cannot
// open the files and sockets it needs; asking this after a failed lookup tells that case
// apart from a name that truly has no address. Never fails.
std::error_code socket_shortage() noexcept;

// Thrown when a local resource failure persists past the time a check may wait for it:
// the check ends without a verdict about the address. what() names the cause on this
// computer, e.g. "Too many open files on this computer".
class LocalResourceError : public std::runtime_error {
 public:
  explicit LocalResourceError(const std::error_code& code);

  // Returns the failure behind this error.
  [[nodiscard]] std::error_code code() const { return code_; }

 private:
  std::error_code code_;
};

// Returns the text that names a local resource failure as a lack on this computer, e.g.
// "Too many open files on this computer" for EMFILE.
std::string local_resource_text(const std::error_code& code);

}  // namespace morvanta
