#include "utils/net/net_errors.h"

#include <array>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#ifdef _WIN32
#include <winerror.h>
#include <winsock2.h>
#else
#include <netdb.h>

#include <cerrno>
#endif

namespace morvanta {

namespace {

// One error that Asio reports, compared exactly, with the POSIX condition it stands for
// (the same error when it comes as an errno value through another category).
struct CodeText {
  std::error_code code;
  std::optional<std::errc> condition;
  std::string_view text;
};

// Every error that Asio itself reports. On POSIX systems the socket errors are errno
// values, on Windows Windows Sockets codes; the enumerators name the right one on each.
// The texts are glibc's under the C locale and Asio's own.
const std::vector<CodeText>& asio_texts() {
  namespace e = asio::error;
  using std::errc;
  static const std::vector<CodeText> table = {
      {e::timed_out, errc::timed_out, kTimedOutText},
      {e::connection_refused, errc::connection_refused, "Connection refused"},
      {e::connection_reset, errc::connection_reset, "Connection reset by peer"},
      {e::connection_aborted, errc::connection_aborted, "Software caused connection abort"},
      {e::host_unreachable, errc::host_unreachable, "No route to host"},
      {e::network_unreachable, errc::network_unreachable, "Network is unreachable"},
      {e::network_down, errc::network_down, "Network is down"},
      {e::network_reset, errc::network_reset, "Network dropped connection on reset"},
      {e::broken_pipe, errc::broken_pipe, "Broken pipe"},
      {e::not_connected, errc::not_connected, "Transport endpoint is not connected"},
      {e::shut_down, std::nullopt, "Cannot send after transport endpoint shutdown"},
      {e::already_connected, errc::already_connected, "Transport endpoint is already connected"},
      {e::already_started, errc::connection_already_in_progress, "Operation already in progress"},
      {e::in_progress, errc::operation_in_progress, "Operation now in progress"},
      {e::address_in_use, errc::address_in_use, "Address already in use"},
      {e::address_family_not_supported, errc::address_family_not_supported,
       "Address family not supported by protocol"},
      {e::access_denied, errc::permission_denied, "Permission denied"},
      {e::no_permission, errc::operation_not_permitted, "Operation not permitted"},
      {e::no_descriptors, errc::too_many_files_open, "Too many open files"},
      {e::no_buffer_space, errc::no_buffer_space, "No buffer space available"},
      {e::no_memory, errc::not_enough_memory, "Cannot allocate memory"},
      {e::bad_descriptor, errc::bad_file_descriptor, "Bad file descriptor"},
      {e::not_socket, errc::not_a_socket, "Socket operation on non-socket"},
      {e::fault, errc::bad_address, "Bad address"},
      {e::interrupted, errc::interrupted, "Interrupted system call"},
      {e::invalid_argument, errc::invalid_argument, "Invalid argument"},
      {e::message_size, errc::message_size, "Message too long"},
      {e::name_too_long, errc::filename_too_long, "File name too long"},
      {e::no_protocol_option, errc::no_protocol_option, "Protocol not available"},
      {e::no_such_device, errc::no_such_device, "No such device"},
      {e::operation_aborted, errc::operation_canceled, "Operation aborted."},
      {e::operation_not_supported, errc::operation_not_supported, "Operation not supported"},
      {e::would_block, errc::operation_would_block, "Resource temporarily unavailable"},
      {e::try_again, errc::resource_unavailable_try_again, "Resource temporarily unavailable"},
      {e::host_not_found, std::nullopt, "Host not found (authoritative)"},
      {e::host_not_found_try_again, std::nullopt,
       "Host not found (non-authoritative), try again later"},
      {e::no_data, std::nullopt, "The query is valid, but it does not have associated data"},
      {e::no_recovery, std::nullopt, "A non-recoverable error occurred during database lookup"},
      {e::service_not_found, std::nullopt, "Service not found"},
      {e::socket_type_not_supported, std::nullopt, "Socket type not supported"},
      {e::already_open, std::nullopt, "Already open"},
      {e::eof, std::nullopt, "End of file"},
      {e::not_found, std::nullopt, "Element not found"},
      {e::fd_set_failure, std::nullopt,
       "The descriptor does not fit into the select call's fd_set"},
  };
  return table;
}

// POSIX errors that Asio has no enumerator for, as std::errc names them everywhere.
struct ErrcText {
  std::errc condition;
  std::string_view text;
};
constexpr std::array kErrcTexts = {
    ErrcText{std::errc::too_many_files_open_in_system, "Too many open files in system"},
    ErrcText{std::errc::address_not_available, "Cannot assign requested address"},
    ErrcText{std::errc::protocol_error, "Protocol error"},
    ErrcText{std::errc::protocol_not_supported, "Protocol not supported"},
    ErrcText{std::errc::wrong_protocol_type, "Protocol wrong type for socket"},
    ErrcText{std::errc::destination_address_required, "Destination address required"},
};

#ifdef _WIN32
// Windows codes that Asio passes on as they are: Windows Sockets errors without an Asio
// enumerator, and the system errors that overlapped socket operations end with.
struct NativeText {
  int value;
  std::string_view text;
};
constexpr std::array kNativeTexts = {
    NativeText{WSAEADDRNOTAVAIL, "Cannot assign requested address"},
    NativeText{WSAEHOSTDOWN, "Host is down"},
    NativeText{WSAEPROTONOSUPPORT, "Protocol not supported"},
    NativeText{ERROR_SEM_TIMEOUT, kTimedOutText},
    NativeText{ERROR_NETNAME_DELETED, "Connection reset by peer"},
    NativeText{ERROR_CONNECTION_REFUSED, "Connection refused"},
    NativeText{ERROR_PORT_UNREACHABLE, "Connection refused"},
    NativeText{ERROR_CONNECTION_ABORTED, "Software caused connection abort"},
    NativeText{ERROR_NETWORK_UNREACHABLE, "Network is unreachable"},
    NativeText{ERROR_HOST_UNREACHABLE, "No route to host"},
    NativeText{ERROR_TOO_MANY_OPEN_FILES, "Too many open files"},
    NativeText{ERROR_NOT_ENOUGH_MEMORY, "Cannot allocate memory"},
    NativeText{ERROR_NO_SYSTEM_RESOURCES, "No buffer space available"},
};
#endif

bool is_system_category(const std::error_category& category) {
  return category == std::system_category() || category == asio::error::get_system_category();
}

// Returns `code` in the category that Asio reports the system's codes in. On Windows
// std::system_category carries the same Windows codes (WSAETIMEDOUT from a std::system_error)
// and must meet the same texts; on POSIX systems both hold errno values, which
// generic_condition reads already.
std::error_code in_asio_category(const std::error_code& code) {
#ifdef _WIN32
  if (code.category() == std::system_category())
    return std::error_code(code.value(), asio::error::get_system_category());
#endif
  return code;
}

// Returns the portable condition behind `code` when it is an errno value (generic
// category, or a system category on POSIX) or its category maps it onto one; nullopt
// otherwise. Asio's system category maps nothing, so its codes are compared exactly.
std::optional<std::error_condition> generic_condition(const std::error_code& code) {
  if (code.category() == std::generic_category())
    return std::error_condition(code.value(), std::generic_category());
#ifndef _WIN32
  if (is_system_category(code.category()))
    return std::error_condition(code.value(), std::generic_category());
#endif
  const auto condition = code.default_error_condition();
  if (condition.category() == std::generic_category()) return condition;
  return std::nullopt;
}

// What this computer lacks when `code` is a local resource failure.
enum class Shortage { none, descriptors, local_port, buffer_space, memory };

Shortage shortage_of(const std::error_code& given) {
  const std::error_code code = in_asio_category(given);
  if (!code) return Shortage::none;
  if (code == asio::error::no_descriptors) return Shortage::descriptors;
  if (code == asio::error::no_buffer_space) return Shortage::buffer_space;
  if (code == asio::error::no_memory) return Shortage::memory;
#ifdef _WIN32
  if (is_system_category(code.category())) {
    switch (code.value()) {
      case WSAEADDRNOTAVAIL:
        return Shortage::local_port;
      case ERROR_TOO_MANY_OPEN_FILES:
        return Shortage::descriptors;
      case ERROR_NOT_ENOUGH_MEMORY:
      case ERROR_OUTOFMEMORY:
        return Shortage::memory;
      case ERROR_NO_SYSTEM_RESOURCES:
        return Shortage::buffer_space;
      default:
        break;
    }
  }
#else
  // getaddrinfo's own code for a lack of memory, should it arrive untranslated.
  if (code.category() == asio::error::get_addrinfo_category() && code.value() == EAI_MEMORY)
    return Shortage::memory;
#endif
  if (const auto condition = generic_condition(code)) {
    switch (static_cast<std::errc>(condition->value())) {
      case std::errc::too_many_files_open:
      case std::errc::too_many_files_open_in_system:
        return Shortage::descriptors;
      case std::errc::address_not_available:
        return Shortage::local_port;
      case std::errc::no_buffer_space:
        return Shortage::buffer_space;
      case std::errc::not_enough_memory:
        return Shortage::memory;
      default:
        break;
    }
  }
  return Shortage::none;
}

}  // namespace

std::string net_error_text(const std::error_code& code) {
  const std::error_code own = in_asio_category(code);
  for (const auto& entry : asio_texts())
    if (entry.code == own) return std::string(entry.text);
#ifdef _WIN32
  if (is_system_category(own.category()))
    for (const auto& entry : kNativeTexts)
      if (entry.value == own.value()) return std::string(entry.text);
#endif
  if (const auto condition = generic_condition(own)) {
    for (const auto& entry : kErrcTexts)
      if (static_cast<int>(entry.condition) == condition->value()) return std::string(entry.text);
    // An errno value that Asio names too, reported through another category.
    for (const auto& entry : asio_texts())
      if (entry.condition && static_cast<int>(*entry.condition) == condition->value())
        return std::string(entry.text);
  }
  return "Socket error " + std::to_string(own.value());
}

bool is_timeout(const std::error_code& code) {
  const std::error_code own = in_asio_category(code);
  if (own == asio::error::timed_out) return true;
#ifdef _WIN32
  if (is_system_category(own.category()) && own.value() == ERROR_SEM_TIMEOUT) return true;
#endif
  const auto condition = generic_condition(own);
  return condition && condition->value() == static_cast<int>(std::errc::timed_out);
}

bool is_local_resource_failure(const std::error_code& code) {
  return shortage_of(code) != Shortage::none;
}

std::error_code socket_shortage() noexcept {
  try {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    asio::error_code ec;
    socket.open(asio::ip::tcp::v4(), ec);
    if (ec && is_local_resource_failure(ec)) return ec;
    return {};
  } catch (const std::system_error& error) {
    // The I/O context's own descriptors (epoll, eventfd) could not be made.
    if (is_local_resource_failure(error.code())) return error.code();
    return {};
  } catch (const std::bad_alloc&) {
    return std::make_error_code(std::errc::not_enough_memory);
  } catch (...) {
    return {};
  }
}

std::string local_resource_text(const std::error_code& code) {
  switch (shortage_of(code)) {
    case Shortage::descriptors:
      return "Too many open files on this computer";
    case Shortage::local_port:
      return "No free local port on this computer";
    case Shortage::buffer_space:
      return "No buffer space left on this computer";
    case Shortage::memory:
      return "Not enough memory on this computer";
    case Shortage::none:
      break;
  }
  return net_error_text(code) + " on this computer";
}

LocalResourceError::LocalResourceError(const std::error_code& code)
    : std::runtime_error(local_resource_text(code)), code_(code) {}

}  // namespace morvanta
