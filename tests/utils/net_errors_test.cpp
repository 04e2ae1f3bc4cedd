/*
 * Checks that network error codes get fixed English texts under several locales, and that timeouts
 * and shortages on this computer are told apart from other failures. Two tables feed parameterized
 * tests: one crosses codes with locales and compares net_error_text, the other checks the local
 * classification and its wording. A sweep over ranges of numbers holds is_timeout and the texts
 * against a separate rule written here, is_timeout_code. On POSIX systems a last test brings about
 * a real shortage by leaving the process no free descriptor.
 */
#include "utils/net/net_errors.h"

#include <cerrno>
#include <ostream>
#include <string>
#include <system_error>
#include <tuple>

#include <asio/error.hpp>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <winerror.h>
#include <winsock2.h>
#endif

#include "support/descriptor_squeeze.h"
#include "support/scoped_locale.h"
#include "utils/text/ascii.h"

namespace morvanta {

namespace {

// Turkish has its own case mapping for the letter i, and German can bring translated system
// messages, so a text that depended on the locale would differ from the table.
const char* const kLocales[] = {"C", "tr_TR.UTF-8", "de_DE.UTF-8"};

bool mentions_time(const std::string& text) {
  return ascii::to_lower(text).find("time") != std::string::npos;
}

// Error codes are equal only when both value and category match, so the same number is tried in
// Asio's system category as well as in std::system_category.
std::error_code asio_system(int value) {
  return std::error_code(value, asio::error::get_system_category());
}

// The system's own codes for the socket errors: errno values on POSIX systems, Windows
// Sockets codes on Windows, whose errno values (ETIMEDOUT is 138 there) no socket reports.
#ifdef _WIN32
constexpr int kSystemTimedOut = WSAETIMEDOUT;
constexpr int kSystemNoLocalAddress = WSAEADDRNOTAVAIL;
// Windows has no "file table full" of the whole system; a process's own lack is the nearest.
constexpr int kSystemTableFull = ERROR_TOO_MANY_OPEN_FILES;
constexpr const char* kSystemTableFullText = "Too many open files";
#else
constexpr int kSystemTimedOut = ETIMEDOUT;
constexpr int kSystemNoLocalAddress = EADDRNOTAVAIL;
// ENFILE is the table of the whole system; the process's own limit is EMFILE, which
// asio::error::no_descriptors stands for and which has the shorter text.
constexpr int kSystemTableFull = ENFILE;
constexpr const char* kSystemTableFullText = "Too many open files in system";
#endif

// One code and the exact text expected for it. The name becomes part of a GoogleTest name, so it
// must be unique and hold letters and digits only.
struct TextCase {
  const char* name;
  std::error_code code;
  const char* text;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

// The same failure appears in several categories because each may reach the function by its own
// route. A number without a text of its own falls back to "Socket error" and the value, as 9999
// does. GenericTableFull spells its text out: generic codes are errno values on Windows too, so
// the system's constant does not apply.
const TextCase kTexts[] = {
    {"AsioTimeout", asio::error::timed_out, "Connection timed out"},
    {"SystemTimeout", std::error_code(kSystemTimedOut, std::system_category()),
     "Connection timed out"},
    {"AsioSystemTimeout", asio_system(kSystemTimedOut), "Connection timed out"},
    {"GenericTimeout", std::make_error_code(std::errc::timed_out), "Connection timed out"},
    {"Refused", asio::error::connection_refused, "Connection refused"},
    {"GenericRefused", std::make_error_code(std::errc::connection_refused), "Connection refused"},
    {"Reset", asio::error::connection_reset, "Connection reset by peer"},
    {"Unreachable", asio::error::network_unreachable, "Network is unreachable"},
    {"NoRoute", asio::error::host_unreachable, "No route to host"},
    {"BrokenPipe", asio::error::broken_pipe, "Broken pipe"},
    {"EndOfFile", asio::error::eof, "End of file"},
    {"HostNotFound", asio::error::host_not_found, "Host not found (authoritative)"},
    {"TryAgain", asio::error::host_not_found_try_again,
     "Host not found (non-authoritative), try again later"},
    {"NoDescriptors", asio::error::no_descriptors, "Too many open files"},
    {"SystemTableFull", asio_system(kSystemTableFull), kSystemTableFullText},
    {"GenericTableFull", std::make_error_code(std::errc::too_many_files_open_in_system),
     "Too many open files in system"},
    {"NoLocalAddress", asio_system(kSystemNoLocalAddress), "Cannot assign requested address"},
    {"SystemNoLocalAddress", std::error_code(kSystemNoLocalAddress, std::system_category()),
     "Cannot assign requested address"},
    {"NoBuffers", asio::error::no_buffer_space, "No buffer space available"},
    {"Unknown", asio_system(9999), "Socket error 9999"},
    {"UnknownNetdb", std::error_code(77, asio::error::get_netdb_category()), "Socket error 77"},
};

class NetErrorText : public ::testing::TestWithParam<std::tuple<TextCase, const char*>> {};

TEST_P(NetErrorText, FixedEnglishUnderEveryLocale) {
  const auto& [c, locale_name] = GetParam();
  const ScopedLocale locale(locale_name);
  ASSERT_TRUE(locale.ok()) << locale_name;
  EXPECT_EQ(net_error_text(c.code), c.text);
}

INSTANTIATE_TEST_SUITE_P(Codes, NetErrorText,
                         ::testing::Combine(::testing::ValuesIn(kTexts),
                                            ::testing::ValuesIn(kLocales)),
                         [](const auto& test) {
                           // GoogleTest allows no dots or dashes in a name and advises against
                           // underscores, so they are dropped: Refused under tr_TR.UTF-8 becomes
                           // RefusedtrTRUTF8. The locale keeps the names of one code's tests
                           // distinct.
                           std::string name = std::get<0>(test.param).name;
                           for (const char c : std::string(std::get<1>(test.param)))
                             if (c != '_' && c != '.' && c != '-') name += c;
                           return name;
                         });

// Returns true when `code` is a timeout in the numbering of its category: ETIMEDOUT as an
// errno value, and on Windows its Windows Sockets code and the system's "semaphore
// timeout" that overlapped operations end with.
bool is_timeout_code(const std::error_code& code) {
  // The generic category holds errno values on Windows too, so this comparison comes before the
  // system's own numbering is considered.
  if (code.category() == std::generic_category()) return code.value() == ETIMEDOUT;
  // Other categories number their errors independently: on Linux ETIMEDOUT is 110, but 110 in the
  // netdb category is no timeout.
  if (code.category() != asio::error::get_system_category() &&
      code.category() != std::system_category())
    return false;
#ifdef _WIN32
  return code.value() == WSAETIMEDOUT || code.value() == ERROR_SEM_TIMEOUT;
#else
  return code.value() == ETIMEDOUT;
#endif
}

// The SMTP stage tells a timeout by its code (is_timeout), and its verdict's text says
// "Timeout": is_timeout must hold for exactly the codes a reader would take for one, and
// no other code's text, in any category, may mention time ("Timer expired" is ETIME's).
TEST(NetErrorText, OnlyTimeoutsMentionTime) {
  const ScopedLocale locale("de_DE.UTF-8");
  ASSERT_TRUE(locale.ok());
  struct Range {
    int first;
    int last;
  };
  // Both ends are included. Zero is left out because it means success, not an error.
  const Range ranges[] = {
      {1, 200},
#ifdef _WIN32
      // The Windows Sockets codes and the system errors of the network stack.
      {10000, 11100},
      {1200, 1250},
#endif
  };
  for (const Range& range : ranges) {
    for (int value = range.first; value <= range.last; ++value) {
      // Each value is tried in every one of these categories, including pairs that no call would
      // report, so the fallback text is covered as well.
      for (const std::error_code& code :
           {asio_system(value), std::error_code(value, std::system_category()),
            std::error_code(value, std::generic_category()),
            std::error_code(value, asio::error::get_netdb_category()),
            std::error_code(value, asio::error::get_addrinfo_category()),
            std::error_code(value, asio::error::get_misc_category())}) {
        const std::string text = net_error_text(code);
        const bool timeout = is_timeout_code(code);
        // Comparing the two booleans catches both mistakes: a timeout whose text hides it, and
        // another error whose text suggests one.
        EXPECT_EQ(mentions_time(text), timeout)
            << code.category().name() << " " << value << ": " << text;
        EXPECT_EQ(is_timeout(code), timeout) << code.category().name() << " " << value;
        if (timeout) {
          EXPECT_EQ(text, kTimedOutText);
        }
      }
    }
  }
}

// One code and whether the fault lies with this computer. For codes that are not local the text
// stays empty and is not compared.
struct LocalCase {
  const char* name;
  std::error_code code;
  bool local;
  const char* text;  // local_resource_text, for the local ones
};

void PrintTo(const LocalCase& c, std::ostream* os) { *os << c.name; }

class LocalResourceFailure : public ::testing::TestWithParam<LocalCase> {};

TEST_P(LocalResourceFailure, Classified) {
  const auto& c = GetParam();
  EXPECT_EQ(is_local_resource_failure(c.code), c.local);
  if (c.local) {
    EXPECT_EQ(local_resource_text(c.code), c.text);
    EXPECT_STREQ(LocalResourceError(c.code).what(), c.text);
    // A local shortage whose text mentioned time could be read as a timeout of the server.
    EXPECT_FALSE(mentions_time(c.text));
  }
}

// The false cases are failures of the peer, the network or the lookup, a refused permission, and
// the empty code, which is no failure at all. Running out of descriptors gives one text whether
// the process or the whole system is short.
INSTANTIATE_TEST_SUITE_P(
    Codes, LocalResourceFailure,
    ::testing::Values(
        LocalCase{"NoDescriptors", asio::error::no_descriptors, true,
                  "Too many open files on this computer"},
        LocalCase{"SystemTableFull", asio_system(kSystemTableFull), true,
                  "Too many open files on this computer"},
        LocalCase{"GenericTableFull",
                  std::make_error_code(std::errc::too_many_files_open_in_system), true,
                  "Too many open files on this computer"},
        LocalCase{"NoLocalPort", asio_system(kSystemNoLocalAddress), true,
                  "No free local port on this computer"},
        LocalCase{"SystemNoLocalPort",
                  std::error_code(kSystemNoLocalAddress, std::system_category()), true,
                  "No free local port on this computer"},
        LocalCase{"NoBuffers", asio::error::no_buffer_space, true,
                  "No buffer space left on this computer"},
        // getaddrinfo's EAI_MEMORY arrives translated to no_memory.
        LocalCase{"NoMemory", asio::error::no_memory, true, "Not enough memory on this computer"},
        LocalCase{"GenericNoMemory", std::make_error_code(std::errc::not_enough_memory), true,
                  "Not enough memory on this computer"},
        LocalCase{"Refused", asio::error::connection_refused, false, ""},
        LocalCase{"Timeout", asio::error::timed_out, false, ""},
        LocalCase{"HostNotFound", asio::error::host_not_found, false, ""},
        LocalCase{"EndOfFile", asio::error::eof, false, ""},
        LocalCase{"Unreachable", asio::error::network_unreachable, false, ""},
        LocalCase{"AccessDenied", asio::error::access_denied, false, ""},
        LocalCase{"None", std::error_code(), false, ""}),
    [](const auto& test) { return std::string(test.param.name); });

#ifndef _WIN32
// With the descriptor limit at the lowest free descriptor, no socket can be made.
TEST(SocketShortage, ReportedOnlyWhileNoDescriptorIsFree) {
#ifdef MORVANTA_UBSAN_NEEDS_DESCRIPTORS
  GTEST_SKIP() << "UBSan's vptr check needs descriptors of its own";
#endif
  // An empty code converts to false: with a descriptor free there is no shortage to report.
  EXPECT_FALSE(socket_shortage());

  DescriptorSqueeze squeeze;
  ASSERT_TRUE(squeeze.ok());
  const std::error_code shortage = socket_shortage();
  // The limit is put back before the code is examined, since reporting a failed check may itself
  // need a descriptor, and the last check needs one to be free.
  ASSERT_TRUE(squeeze.restore());

  EXPECT_TRUE(is_local_resource_failure(shortage)) << shortage.message();
  EXPECT_EQ(local_resource_text(shortage), "Too many open files on this computer");
  // The earlier shortage must not be remembered: the answer follows the present state.
  EXPECT_FALSE(socket_shortage());
}
#endif

}  // namespace

}  // namespace morvanta
